// purgdir-os2 as a user runs it: real trees in temporary directories, the
// drive root at the temporary directory, output compared byte for byte,
// the exit code and what is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "faults/faults.h"
#include "harness/host_needs.h"
#include "harness/run.h"
#include "harness/tree.h"
#include "tests/os2/banner.h"

namespace {

using harness::CrLf;
using harness::RunResult;
using harness::RunSpec;
using harness::Sink;
using harness::Source;
using harness::Step;
using os2::expected::kBanner;
using Lines = std::vector<std::string>;

const std::string kQuestion =
    "Are you sure you want to delete all sub-directories and files (y/n)?";
const std::string kCompleted = CrLf({"", "** Processing Completed **"});
const std::string kAborted = CrLf({"** Error: Operation Aborted **"});

class Os2 : public ::testing::Test {
 protected:
  RunSpec Job(const std::string& start, const Lines& args) {
    RunSpec s;
    s.program = PURGDIR_OS2;
    s.args = args;
    s.cwd = start.empty() ? drive_.path() : drive_ / start;
    s.env = {{"PURGDIR_ROOT", drive_.path()}};
    s.in = Source::DevNull;
    s.timeout = std::chrono::milliseconds(30000);
    return s;
  }
  RunResult Run(const std::string& start, const Lines& args) {
    return harness::RunProgram(Job(start, args));
  }
  Lines Left(const std::string& rel = "") {
    return harness::Snapshot(rel.empty() ? drive_.path() : drive_ / rel);
  }
  bool Xattrs() { return harness::SupportsUserXattr(drive_.path()); }
  // Xattrs(); where the drive keeps no record, the row (or part of a test)
  // named `what` that needs one is left out, and says so.
  bool Records(const std::string& what) {
    if (Xattrs()) return true;
    harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs,
                                what + ": the attribute record needs user extended attributes");
    return false;
  }

  // The run in WORK (A/F1 and F2) with `typed` typed at the terminal once
  // the terminal shows `prompt` ("" types at once); standard input says no,
  // as it is not the keyboard.
  RunResult AnswerAtTheTerminal(const std::string& typed, const std::string& prompt, Sink out) {
    harness::MakeTree(drive_.path(), {"WORK/A/F1", "WORK/F2"});
    RunSpec s = Job("WORK", {});
    s.tty = true;
    s.in = Source::Data;
    s.stdin_data = "n\n";
    s.out = out;
    s.dialog = {{prompt, typed}};
    return harness::RunProgram(s);
  }

  // The question, `line_ends` line ends and the end of an accepted or refused
  // run, with the terminal given back as it was.
  void ExpectAnswered(const RunResult& r, int line_ends, bool accepted) {
    EXPECT_TRUE(r.dialog_done);
    std::string ends;
    for (int i = 0; i < line_ends; ++i) ends += "\r\n";
    EXPECT_EQ(r.out, kBanner + kQuestion + ends + (accepted ? kCompleted : kAborted));
    EXPECT_EQ(r.exit_code, accepted ? 0 : 1) << harness::Describe(r);
    EXPECT_EQ(r.tty_lflag_after & (ECHO | ICANON), static_cast<unsigned long>(ECHO | ICANON));
    EXPECT_EQ(Left("WORK"), accepted ? Lines{"F2"} : (Lines{"A/", "A/F1", "F2"}));
  }

  harness::TempDir drive_;
};

// The lines a verbose walk writes for the directory `rel` (drive path
// `path`): its subdirectories in the host's order, each emptied and
// removed, then its own files. Taken from the tree before the run.
void WalkLines(const std::string& host, const std::string& path, Lines& out) {
  Lines files;
  for (const auto& name : harness::ListOrder(host)) {
    std::string h = host + "/" + name, p = path + "\\" + name;
    struct stat st;
    if (lstat(h.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      files.push_back("Deleting File      :" + p);
      continue;
    }
    out.push_back("Searching Directory:" + p);
    WalkLines(h, p, out);
    out.push_back("Removing Directory :" + p);
  }
  out.insert(out.end(), files.begin(), files.end());
}

TEST_F(Os2, TheQuestionIsAnsweredAtTheTerminalWhateverStandardInputHolds) {
  const struct {
    std::string typed;  // at the terminal
    std::string echo;   // what the terminal shows
    int line_ends;      // after the question
    bool accepted;
  } table[] = {
      {"y\r", "y", 2, true},
      {"yes\r", "yes", 2, true},
      {"   yes\r", "   yes", 2, true},
      {"\ry\r", "y", 3, true},
      {"n\r", "n", 2, false},
      {"x\r", "x", 2, false},
      {"nx\x7fo\r", "nx\b \bo", 2, false},  // backspace
      // Ctrl+Z is a character of the line, not shown, so taking it back
      // erases nothing on the screen; the line is "yn".
      {"y\x1a\x7fn\r", "yn", 2, true},
      {"\x1a\r\x1a y\r", " y", 3, true},
      // The line ends by itself after 255 characters, without Enter.
      {"y" + std::string(254, 'z'), "y" + std::string(254, 'z'), 2, true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.typed);
    RunResult r = AnswerAtTheTerminal(row.typed, "(y/n)?", Sink::Pipe);
    ExpectAnswered(r, row.line_ends, row.accepted);
    EXPECT_EQ(r.tty, row.echo);
  }
}

// The question goes into the file: the test cannot wait for it and types at
// once, so the terminal may echo before the program reads, and what it
// shows is not checked.
TEST_F(Os2, TheQuestionIsAnsweredAtTheTerminalWhileOutputGoesToAFile) {
  RunResult r = AnswerAtTheTerminal("y\r", "", Sink::File);
  ExpectAnswered(r, 2, true);
}

TEST_F(Os2, WithoutATerminalStandardInputIsTheKeyboard) {
  const struct {
    std::string input;
    int exit_code;
  } table[] = {
      {"y\n", 0}, {"\n \ny\n", 0}, {"yes", 0}, {"n\n", 1}, {"", 1}, {"\n\n", 1},
  };
  for (const auto& row : table) {
    harness::MakeTree(drive_.path(), {"WORK/A/F1"});
    RunSpec s = Job("WORK", {});
    s.in = Source::Data;
    s.stdin_data = row.input;
    RunResult r = harness::RunProgram(s);
    EXPECT_EQ(r.exit_code, row.exit_code) << "[" << row.input << "] " << harness::Describe(r);
    EXPECT_EQ(harness::Exists(drive_ / "WORK/A"), row.exit_code != 0);
  }
}

TEST_F(Os2, CtrlCAtTheQuestionEndsWithCaretCAndExitThree) {
  harness::MakeTree(drive_.path(), {"WORK/A/F1"});
  RunSpec s = Job("WORK", {"-v"});
  s.tty = true;
  s.dialog = {{"(y/n)?", "\x03"}};
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(r.exit_code, 3) << harness::Describe(r);
  EXPECT_EQ(r.err, "^C");
  EXPECT_EQ(r.out, kBanner + kQuestion);
  EXPECT_EQ(Left("WORK"), (Lines{"A/", "A/F1"}));
  // The terminal echoes and edits lines again, as before the question.
  EXPECT_EQ(r.tty_lflag_after & (ECHO | ICANON), static_cast<unsigned long>(ECHO | ICANON));
}

// The terminal goes away (its other end is closed) while the question
// waits: no answer, so the run is refused with code 1 and nothing touched.
// The harness keeps its terminal open to the end, so this run makes its own.
TEST_F(Os2, ATerminalThatGoesAwayAtTheQuestionIsARefusal) {
  harness::MakeTree(drive_.path(), {"WORK/A/F1"});
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const std::string cwd = drive_ / "WORK";
  const std::string root = "PURGDIR_ROOT=" + drive_.path();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) < 0 || chdir(cwd.c_str()) < 0) _exit(126);
    for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
    close(master);
    char* argv[] = {const_cast<char*>(PURGDIR_OS2), nullptr};
    char* envp[] = {const_cast<char*>(root.c_str()), nullptr};
    execve(PURGDIR_OS2, argv, envp);
    _exit(127);
  }
  std::string shown;
  char buf[256];
  while (shown.find("(y/n)?") == std::string::npos) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_NE(shown.find(kQuestion), std::string::npos) << shown;
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Left("WORK"), (Lines{"A/", "A/F1"}));
}

TEST_F(Os2, StartingDirectoryLine) {
  const std::string d30(30, 'd'), e31(31, 'e');
  const struct {
    std::string start;
    std::string line;
  } table[] = {
      {"", "Starting Directory:\\"},
      {"WORK", "Starting Directory:\\WORK"},
      // 63 characters with the backslash: the line holds 61 of them.
      {d30 + "/" + e31, ("Starting Directory:\\" + d30 + "\\" + e31).substr(0, 80)},
  };
  for (const auto& row : table) {
    harness::MakeDir(row.start.empty() ? drive_.path() : drive_ / row.start);
    RunResult r = Run(row.start, {"-n", "-v"});
    EXPECT_EQ(r.exit_code, 0) << row.start << " " << harness::Describe(r);
    EXPECT_EQ(r.out, kBanner + CrLf({row.line, ""}) + kCompleted) << row.start;
  }
}

TEST_F(Os2, VerboseLinesAreCutAfter80WholeCharacters) {
  // "Deleting File      :\WORK\" takes 26 characters: the name's 54th
  // character is the line's 80th, and a character is a whole UTF-8
  // sequence, in a file as on a terminal.
  const std::string a53(53, 'a');
  const struct {
    const char* what;
    std::string name, shown;
  } table[] = {
      {"ASCII", std::string(90, 'n'), std::string(54, 'n')},
      {"a two-byte 54th character",
       a53 + "\xc3\xa9"
             "tail",
       a53 + "\xc3\xa9"},
      {"a four-byte 54th character",
       a53 + "\xf0\x9f\x98\x80"
             "tail",
       a53 + "\xf0\x9f\x98\x80"},
      {"a sequence cut short is bytes",
       a53 + "\xe2\x82"
             "tail",
       a53 + "\xe2"},
  };
  for (const auto& row : table) {
    for (const Sink sink : {Sink::File, Sink::Pty}) {
      SCOPED_TRACE(std::string(row.what) + (sink == Sink::Pty ? " on a terminal" : " in a file"));
      harness::MakeTree(drive_ / "WORK", {row.name});
      harness::RunSpec job = Job("WORK", {"-n", "-v", "-c"});
      job.out = sink;
      RunResult r = harness::RunProgram(job);
      EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
      EXPECT_EQ(
          sink == Sink::Pty ? r.tty : r.out,
          kBanner +
              CrLf({"Starting Directory:\\WORK", "", "Deleting File      :\\WORK\\" + row.shown}) +
              kCompleted);
      EXPECT_EQ(Left("WORK"), Lines{});
    }
  }
}

TEST_F(Os2, ACurrentDirectoryTooLongForItsQueryStopsWithTheGetDirReport) {
  const std::string start = std::string(32, 'a') + "/" + std::string(31, 'b');  // 64
  harness::MakeTree(drive_.path(), {start + "/A/F1"});
  RunResult r = Run(start, {"-n", "-v"});
  EXPECT_EQ(r.exit_code, 179) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner + CrLf({"GetDir: . Dos Error Code 111"}));
  EXPECT_EQ(r.err, CrLf({"Runtime Error - ERRORINF.$$$ Created"}));
  // The program file lies outside this drive: no path on line 2.
  EXPECT_EQ(harness::ReadFile(drive_ / (start + "/ERRORINF.$$$")),
            "0001/0005:0000 00B3\r\n\r\n\x1A");
  EXPECT_TRUE(harness::Exists(drive_ / (start + "/A/F1")));
}

TEST_F(Os2, WalksTheTreeInTheOrderOfItsLoop) {
  harness::MakeTree(drive_ / "WORK",
                    {"A/B/F1", "A/F2", "A/.profile", "D/", "E/G/H/", "E/G/F5", "E/F6", "F3", "F4"});
  for (bool with_c : {false, true}) {
    if (with_c) harness::MakeTree(drive_ / "WORK", {"A/B/F1", "A/F2", "D/", "E/G/H/"});
    Lines expected = {"Starting Directory:\\WORK", ""};
    Lines walk;
    WalkLines(drive_ / "WORK", "\\WORK", walk);
    for (const auto& l : walk) {
      bool own_file =
          l.rfind("Deleting File      :\\WORK\\F", 0) == 0 && l.find('\\', 26) == std::string::npos;
      if (own_file && !with_c) continue;
      expected.push_back(l);
    }
    Lines args = {"-n", "-v"};
    if (with_c) args.push_back("-c");
    RunResult r = Run("WORK", args);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
    EXPECT_EQ(r.out, kBanner + CrLf(expected) + kCompleted);
    EXPECT_EQ(Left("WORK"), with_c ? Lines{} : (Lines{"F3", "F4"}));
  }
  // A second run on what is left finds nothing to do.
  RunResult again = Run("WORK", {"-n", "-v", "-c"});
  EXPECT_EQ(again.out, kBanner + CrLf({"Starting Directory:\\WORK", ""}) + kCompleted);
}

TEST_F(Os2, TheDriveRootIsWorkedOnButNeverRemoved) {
  harness::MakeTree(drive_.path(), {"A/F1", "F2"});
  RunResult r = Run("", {"-ncv"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner +
                       CrLf({"Starting Directory:\\", "", "Searching Directory:\\A",
                             "Deleting File      :\\A\\F1", "Removing Directory :\\A",
                             "Deleting File      :\\F2"}) +
                       kCompleted);
  EXPECT_TRUE(harness::Exists(drive_.path()));
  EXPECT_EQ(Left(), Lines{});
}

// Code 6 at the first file that will not go: B's subdirectory went first,
// the refused file and everything after it stay.
TEST_F(Os2, AFileThatWillNotGoEndsWithCodeSix) {
  const struct {
    const char* what;
    std::string record;  // "" none
    unsigned mode;
  } table[] = {
      {"hidden", "0x22", 0644},
      {"system", "0x24", 0644},
      {"read-only by record", "0x21", 0644},
      {"read-only by mode", "", 0444},
  };
  for (const auto& row : table) {
    if (!row.record.empty() && !Records(row.what)) continue;
    harness::MakeTree(drive_.path(), {"WORK/B/A/F0", "WORK/B/H"});
    if (!row.record.empty()) harness::SetDosAttrib(drive_ / "WORK/B/H", row.record);
    harness::Chmod(drive_ / "WORK/B/H", row.mode);
    RunResult r = Run("WORK", {"-nv"});
    EXPECT_EQ(r.exit_code, 6) << row.what << " " << harness::Describe(r);
    EXPECT_EQ(
        r.out,
        kBanner + CrLf({"Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\B",
                        "Searching Directory:\\WORK\\B\\A", "Deleting File      :\\WORK\\B\\A\\F0",
                        "Removing Directory :\\WORK\\B\\A", "Deleting File      :\\WORK\\B\\H", "",
                        "** Error: SYSTEM or HIDDEN files exist **",
                        "          Please set their attibute to NORMAL before to proceed"}))
        << row.what;
    EXPECT_EQ(Left("WORK"), (Lines{"B/", "B/H"})) << row.what;
    harness::Chmod(drive_ / "WORK/B/H", 0644);
    if (!row.record.empty()) harness::SetDosAttrib(drive_ / "WORK/B/H", "");
    std::remove((drive_ / "WORK/B/H").c_str());
  }
}

// Only empty directories: the switch stays on, so one that cannot be
// removed (it holds a dot-named directory, which is never entered) stops
// the run with the RmDir report.
TEST_F(Os2, AnEmptyTreeWithADirectoryThatCannotBeRemovedStopsWith178) {
  harness::MakeTree(drive_.path(), {"WORK/P/.keep/"});
  RunResult r = Run("WORK", {"-n", "-v"});
  EXPECT_EQ(r.exit_code, 178) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner + CrLf({"Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\P",
                                   "Removing Directory :\\WORK\\P",
                                   "RmDir: \\WORK\\P. Dos Error Code 5"}));
  EXPECT_EQ(r.err, CrLf({"Runtime Error - ERRORINF.$$$ Created"}));
  EXPECT_EQ(harness::ReadFile(drive_ / "WORK/ERRORINF.$$$").substr(0, 21),
            "0002/0006:0000 00B2\r\n");
  EXPECT_EQ(Left("WORK"), (Lines{"ERRORINF.$$$", "P/", "P/.keep/"}));
}

// Closed standard streams stay closed: no descriptor of the program takes
// their numbers, so neither the console's lines nor the error file go
// astray: the error file holds the report alone.
TEST_F(Os2, ClosedStandardStreamsTakeNothingOfTheRun) {
  const struct {
    const char* start;
    Source in;
    Sink out;
    Sink err;
  } table[] = {
      {"OPEN", Source::DevNull, Sink::Pipe, Sink::Pipe},
      {"NOIN", Source::Closed, Sink::Pipe, Sink::Pipe},
      {"NOOUT", Source::DevNull, Sink::Closed, Sink::Pipe},
      {"NONE", Source::Closed, Sink::Closed, Sink::Closed},
  };
  for (const auto& row : table) {
    harness::MakeTree(drive_ / row.start, {"P/.keep/"});
    RunSpec s = Job(row.start, {"-n", "-v"});
    s.in = row.in;
    s.out = row.out;
    s.err = row.err;
    RunResult r = harness::RunProgram(s);
    EXPECT_EQ(r.exit_code, 178) << row.start << " " << harness::Describe(r);
    const std::string file = drive_ / (std::string(row.start) + "/ERRORINF.$$$");
    ASSERT_TRUE(harness::Exists(file)) << row.start;
    EXPECT_EQ(harness::ReadFile(file), std::string("0002/0006:0000 00B2\r\n\r\n\x1a")) << row.start;
    EXPECT_EQ(Left(row.start), (Lines{"ERRORINF.$$$", "P/", "P/.keep/"})) << row.start;
  }
}

// An error file that is read-only stays as it was, for root too; the line
// on standard error still follows.
TEST_F(Os2, AReadOnlyErrorFileIsNotReplaced) {
  const struct {
    const char* start;
    std::string record;  // "" none
    unsigned mode;
  } table[] = {
      {"BYMODE", "", 0444},
      {"BYRECORD", "0x21", 0644},
  };
  for (const auto& row : table) {
    if (!row.record.empty() && !Records(row.start)) continue;
    const std::string file = drive_ / (std::string(row.start) + "/ERRORINF.$$$");
    harness::MakeTree(drive_ / row.start, {"P/.keep/", "ERRORINF.$$$=old"});
    if (!row.record.empty()) harness::SetDosAttrib(file, row.record);
    harness::Chmod(file, row.mode);
    RunResult r = Run(row.start, {"-n"});
    EXPECT_EQ(r.exit_code, 178) << row.start << " " << harness::Describe(r);
    EXPECT_EQ(r.err, CrLf({"Runtime Error - ERRORINF.$$$ Created"})) << row.start;
    EXPECT_EQ(harness::ReadFile(file), "old") << row.start;
    EXPECT_EQ(Left(row.start), (Lines{"ERRORINF.$$$", "P/", "P/.keep/"})) << row.start;
  }
}

// A ':' in the starting directory's own path (a time-stamped backup) does
// not keep any directory below it.
TEST_F(Os2, AColonInTheStartingDirectorysPathRemovesAsAnyOther) {
  const struct {
    const char* start;
    Lines tree;
  } table[] = {
      {"BAK/2024-05-01T10:30", {"P/Q/F", "P/G", "E/"}},
      {"X:Y/WORK", {"P/Q/"}},  // only empty directories
  };
  for (const auto& row : table) {
    harness::MakeTree(drive_ / row.start, row.tree);
    RunResult r = Run(row.start, {"-n"});
    EXPECT_EQ(r.exit_code, 0) << row.start << " " << harness::Describe(r);
    EXPECT_EQ(r.out, kBanner + kCompleted) << row.start;
    EXPECT_EQ(Left(row.start), Lines{}) << row.start;
  }
}

TEST_F(Os2, HelpAndRejectedArguments) {
  harness::MakeTree(drive_.path(), {"WORK/A/F1"});
  const std::string help = CrLf({
      "Available parameters:",
      "    -c  : current directory (include deletion of starting directory files)",
      "    -n  : no prompt mode    (suppress confirmation prompt before process)",
      "    -v  : verbose mode      (display complete process information)",
  });
  const struct {
    Lines args;
    std::string after_banner;
    int exit_code;
  } table[] = {
      {{"?"}, help, 0},
      {{"-c", "?x"}, help, 0},
      {{"-n", "-x"}, CrLf({"** Error: Invalid option **"}), 2},
      {{"-n", "+c"}, CrLf({"** Error: Invalid syntax **"}), 3},
      {{"-n", "\"\""}, CrLf({"** Error: Invalid syntax **"}), 3},
      {{"-n", "", "-x"}, CrLf({"** Error: Invalid option **"}), 2},  // "" joins as nothing
      {{"\"-c", "-n\""}, CrLf({"** Error: Invalid option **"}), 2},  // one argument "-c -n"
      // The Linux habit: "--help" alone is "?"; every other spelling is
      // what it always was.
      {{"--help"}, help, 0},
      {{"--help", "-n"}, CrLf({"** Error: Invalid option **"}), 2},
      {{"--version", "-n"}, CrLf({"** Error: Invalid option **"}), 2},
      {{"--helpx"}, CrLf({"** Error: Invalid option **"}), 2},
  };
  for (const auto& row : table) {
    RunResult r = Run("WORK", row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.out, kBanner + row.after_banner) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(Left("WORK"), (Lines{"A/", "A/F1"}));
}

TEST_F(Os2, VersionAloneShowsTheBannersFirstLineAndTouchesNothing) {
  harness::MakeTree(drive_.path(), {"WORK/A/F1"});
  RunResult r = Run("WORK", {"--version"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner.substr(0, kBanner.find("\r\n") + 2));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Left("WORK"), (Lines{"A/", "A/F1"}));
}

TEST_F(Os2, SymbolicLinksGoAsLinksAndAreNeverFollowed) {
  harness::MakeTree(drive_.path(),
                    {"OUT/keep=canary", "WORK/A/LD->" + (drive_ / "OUT"),
                     "WORK/A/LF->" + (drive_ / "OUT/keep"), "WORK/LD->" + (drive_ / "OUT")});
  RunResult r = Run("WORK", {"-n", "-c"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(Left(), (Lines{"OUT/", "OUT/keep", "WORK/"}));
  EXPECT_EQ(harness::ReadFile(drive_ / "OUT/keep"), "canary");
}

TEST_F(Os2, NamesThatPathsCannotHoldStayWithTheirParents) {
  harness::MakeTree(drive_.path(), {"WORK/A/B/F1", "WORK/A/c:d/keep=canary", "WORK/A/x\\y=canary"});
  RunResult r = Run("WORK", {"-n", "-v"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(r.out,
            kBanner +
                CrLf({"Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\A",
                      "Searching Directory:\\WORK\\A\\B", "Deleting File      :\\WORK\\A\\B\\F1",
                      "Removing Directory :\\WORK\\A\\B", "Removing Directory :\\WORK\\A"}) +
                kCompleted);
  EXPECT_EQ(Left("WORK"), (Lines{"A/", "A/c:d/", "A/c:d/keep", "A/x\\y"}));
}

// Once a file has gone, a directory that cannot be removed (here the host
// fails with EIO, 31) stays, the walk goes on with the rest, and when it is
// over the run ends with that failure's report instead of the completion:
// its line, ERRORINF.$$$ in the starting directory, exit code 178.
TEST_F(Os2, ARemovalFailureOnceReportsAreOffEndsTheRunWithItsReport) {
  harness::MakeTree(drive_ / "WORK", {"A/B/F0", "C/F3", "OWN"});
  Lines walk;
  WalkLines(drive_ / "WORK", "\\WORK", walk);
  std::erase(walk, "Deleting File      :\\WORK\\OWN");  // the start's own file, without -c
  RunSpec s = Job("WORK", {"-n", "-v"});
  s.env["LD_PRELOAD"] = PURGDIR_FAULTS_LIB;
  s.env[faults::kRmdirErrno] = "EIO";
  s.env[faults::kRmdirName] = "A";
  s.env[faults::kLog] = drive_ / "fault.log";
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(harness::ReadFile(drive_ / "fault.log"), "rmdir EIO A\n");
  EXPECT_EQ(r.exit_code, 178) << harness::Describe(r);
  Lines expected = {"Starting Directory:\\WORK", ""};
  expected.insert(expected.end(), walk.begin(), walk.end());
  expected.push_back("RmDir: \\WORK\\A. Dos Error Code 31");
  EXPECT_EQ(r.out, kBanner + CrLf(expected));
  EXPECT_EQ(r.err, CrLf({"Runtime Error - ERRORINF.$$$ Created"}));
  EXPECT_EQ(harness::ReadFile(drive_ / "WORK/ERRORINF.$$$"), "0002/0006:0000 00B2\r\n\r\n\x1A");
  EXPECT_EQ(Left("WORK"), (Lines{"A/", "ERRORINF.$$$", "OWN"}));
}

// A chain deeper than the current-directory query holds (63 characters),
// once reports are off (the first directory in the host's order has a
// file): the walk goes as deep as the query shows, removes what it can
// there (G), leaves the chain, and ends with the GetDir report of the level
// it could not take, 30 below the start, and exit code 179.
TEST_F(Os2, AChainDeeperThanTheQueryHoldsIsReportedWhenTheWalkIsOver) {
  harness::MakeTree(drive_ / "WORK", {"P/", "Q/"});
  const Lines order = harness::ListOrder(drive_ / "WORK");
  ASSERT_EQ(order.size(), 2u);
  std::string chain = order[1];
  Lines left = {"ERRORINF.$$$"};
  for (int i = 0; i < 40; ++i) {
    left.push_back(chain + "/");
    chain += "/D";
  }
  left.push_back(chain + "/");
  left.push_back(chain + "/F");
  std::sort(left.begin(), left.end());
  harness::MakeTree(drive_ / "WORK",
                    {order[0] + "/F1", chain + "/F", order[1] + "/D/D/D/D/D/D/D/D/D/D/G"});
  RunResult r = Run("WORK", {"-n"});
  EXPECT_EQ(r.exit_code, 179) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner + CrLf({"GetDir: . Dos Error Code 111"}));
  EXPECT_EQ(r.err, CrLf({"Runtime Error - ERRORINF.$$$ Created"}));
  EXPECT_EQ(harness::ReadFile(drive_ / "WORK/ERRORINF.$$$"), "0002/0002:001E 00B3\r\n\r\n\x1A");
  EXPECT_EQ(Left("WORK"), left);
}

// What stays by a rule is no failure, however deep: dot-named directories,
// a directory with the system attribute, names holding '\' or ':', the
// directories above them and the start's own files. The run completes.
TEST_F(Os2, WhatStaysOnlyByARuleEndsCompleted) {
  // Each of Q and R has a file, so that reports are off before its removal.
  Lines tree = {"A/F1", "P/Q/.git/config", "P/Q/F2", "P/R/c:d/in", "P/R/x\\y", "P/R/F4", "OWN"};
  Lines left = {"OWN",  "P/",       "P/Q/",       "P/Q/.git/", "P/Q/.git/config",
                "P/R/", "P/R/c:d/", "P/R/c:d/in", "P/R/x\\y"};
  const bool records = Records("the system directory P/S");
  if (records) {
    tree.push_back("P/S/T/F3");
    left.insert(left.end(), {"P/S/", "P/S/T/", "P/S/T/F3"});
  }
  harness::MakeTree(drive_ / "WORK", tree);
  if (records) harness::SetDosAttrib(drive_ / "WORK/P/S", "0x14");
  std::sort(left.begin(), left.end());
  RunResult r = Run("WORK", {"-n"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner + kCompleted);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Left("WORK"), left);
}

TEST_F(Os2, ADirectorySwappedForALinkIsNotEntered) {
  harness::MakeTree(drive_.path(), {"OUT/keep=canary", "WORK/A/F1"});
  RunSpec s = Job("WORK", {"-n"});
  s.env["LD_PRELOAD"] = PURGDIR_FAULTS_LIB;
  s.env[faults::kSwapName] = "A";
  s.env[faults::kSwapLink] = drive_ / "OUT";
  s.env[faults::kSwapPark] = drive_ / "PARK";
  s.env[faults::kLog] = drive_ / "fault.log";
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(harness::ReadFile(drive_ / "fault.log"), "swap A\n");
  EXPECT_EQ(r.exit_code, 176) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner + CrLf({"ChDir: A. Dos Error Code 3"}));
  EXPECT_EQ(harness::ReadFile(drive_ / "OUT/keep"), "canary");
  EXPECT_FALSE(harness::Exists(drive_ / "OUT/ERRORINF.$$$"));
  EXPECT_TRUE(harness::Exists(drive_ / "WORK/ERRORINF.$$$"));
}

// The directory the walk stands in is moved out of the tree: going up
// still lands in WORK, not in the moved directory's new parent, whose
// other contents stay; the moved directory is not removed by the old path.
TEST_F(Os2, GoingUpLandsWhereTheWalkCameFrom) {
  harness::MakeTree(drive_.path(), {"AWAY/CANARY/keep=canary", "WORK/A/F1", "WORK/A/S/"});
  RunSpec s = Job("WORK", {"-n", "-v"});
  s.env["LD_PRELOAD"] = PURGDIR_FAULTS_LIB;
  s.env[faults::kMoveName] = "A";
  s.env[faults::kMoveTo] = drive_ / "AWAY/A";
  s.env[faults::kLog] = drive_ / "fault.log";
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(harness::ReadFile(drive_ / "fault.log"), "move A\n");
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(Left("AWAY"), (Lines{"A/", "CANARY/", "CANARY/keep"}));
  EXPECT_EQ(Left("WORK"), Lines{});
}

TEST_F(Os2, TheHostRootAndPlacesOutsideTheDriveAreRefused) {
  // The host's own root: the question is not even asked (and, should the
  // check ever fail, standard input gives no answer).
  RunSpec s = Job("", {});
  s.cwd = "/";
  s.env.clear();
  s.user_tree = drive_.path();  // run as the user, the program starts in "/" all the same
  if (const std::string why = harness::ShieldHost(s); !why.empty())
    harness::SkipUnlessRequired(harness::HostNeed::kMounts,
                                "the run in / goes as the user alone: " + why);
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(r.exit_code, 1) << harness::Describe(r);
  EXPECT_EQ(r.out, kBanner);
  // The host's message, with the host's line end.
  EXPECT_EQ(r.err, "purgdir-os2: refusing to purge the host's root directory /\n");

  harness::MakeTree(drive_.path(), {"OUT/keep=canary", "WORK/"});
  RunSpec o = Job("OUT", {"-n", "-c"});
  o.env["PURGDIR_ROOT"] = drive_ / "WORK";
  RunResult q = harness::RunProgram(o);
  EXPECT_EQ(q.exit_code, 1) << harness::Describe(q);
  EXPECT_EQ(q.out, kBanner);
  EXPECT_EQ(q.err, "purgdir-os2: the current directory " + drive_ / "OUT" +
                       " lies outside the drive root " + drive_ / "WORK" + "\n");
  EXPECT_EQ(harness::ReadFile(drive_ / "OUT/keep"), "canary");
}

// Standard output is a pipe nobody reads any more: its writes fail, which
// the program does not look at, and the run goes on to its end.
TEST_F(Os2, AClosedPipeOnStandardOutputStopsNothing) {
  harness::MakeTree(drive_.path(), {"WORK/A/F1", "WORK/F2"});
  RunSpec s = Job("WORK", {"-n", "-v", "-c"});
  s.out = Sink::BrokenPipe;
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(Left("WORK"), Lines{});
}

TEST_F(Os2, ManyDirectoriesWithFewDescriptors) {
  Lines tree;
  for (int i = 0; i < 300; ++i) tree.push_back("WORK/D" + std::to_string(i) + "/S/F");
  harness::MakeTree(drive_.path(), tree);
  RunSpec s = Job("WORK", {"-n"});
  s.max_open_files = 16;
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_EQ(Left("WORK"), Lines{});
}

TEST_F(Os2, ControlCharactersOfNamesShowAsQuestionMarksOnATerminalAndInAPipe) {
  harness::MakeTree(drive_.path(), {"WORK/a\x01"
                                    "b/"});
  RunSpec s = Job("WORK", {"-n", "-v"});
  s.out = Sink::Pty;
  RunResult r = harness::RunProgram(s);
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_NE(r.tty.find("Searching Directory:\\WORK\\a?b\r\n"), std::string::npos);
  harness::MakeTree(drive_.path(), {"WORK/a\x01"
                                    "b/"});
  RunResult p = Run("WORK", {"-n", "-v"});
  EXPECT_NE(p.out.find("Searching Directory:\\WORK\\a?b\r\n"), std::string::npos);
  EXPECT_EQ(p.out.find('\x01'), std::string::npos);
}

}  // namespace
