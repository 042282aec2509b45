// Questions, answers and every kind of standard output, end to end.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace dos::e2e {
namespace {

using harness::MakeTree;
using harness::RunProgram;
using harness::Sink;
using harness::Snapshot;

const std::string kFirst = "Are you sure you want to delete all sub-directories and files (y/n)?";
const std::string kSecond = "Are you still sure (y/n)?";

std::string Report(int files, int dirs, long bytes) {
  auto n = [](long v) {
    std::string s = std::to_string(v);
    return std::string(12 - s.size(), ' ') + s;
  };
  return Lines({"Result if running PURGDIR", std::string(25, '\xc4'),
                "To be deleted  :" + n(files) + " Files",
                "To be removed  :" + n(dirs) + " Directories",
                "To be recovered:" + n(bytes) + " Bytes"});
}

TEST(Console, AnswersOnlyYesGoesOn) {
  const struct {
    std::string input;
    int exit_code;
    bool second_asked;
  } table[] = {
      {"", 1, false},    // end of input
      {"\n", 1, false},  // empty line
      {"\r\n", 1, false},
      {" y\n", 1, false},  // blank first
      {"n\ny\n", 1, false},
      {"y\n", 1, true},  // end of input at the second question
      {"y\n\n", 1, true},
      {"yes\r\nYES\r\n", 0, true},
      {"Y\nyup\n", 0, true},
      // A line ends after 255 characters: what follows is the next answer.
      {"y" + std::string(254, 'z') + "y\n", 0, true},
      {"y" + std::string(253, 'z') + "\nn\n", 1, true},
      {std::string(300, '\0'), 1, false},  // a NUL is no "y"
  };
  for (const auto& row : table) {
    Drive d;
    MakeTree(d.work(), {"A/F=12345"});
    auto r = RunProgram(DosRun(d, {}, row.input));
    EXPECT_EQ(r.exit_code, row.exit_code) << row.input;
    std::string expect = kHead + kFirst + "\r\n";
    if (row.second_asked) expect += Report(1, 1, 5) + kSecond + "\r\n";
    expect += row.exit_code ? ErrorAndHelp("Operation Aborted")
                            : Lines({"", "** Processing Completed **"});
    EXPECT_EQ(r.out, expect) << row.input;
    EXPECT_EQ(Snapshot(d.work()).size(), row.exit_code ? 2u : 0u) << row.input;
  }
}

// A closed standard input is an invalid handle (6) at the first answer,
// not a descriptor that the program itself opened in its place.
TEST(Console, ClosedStandardInputIsAnInvalidHandle) {
  Drive d;
  MakeTree(d.work(), {"A/F"});
  auto job = DosRun(d, {});
  job.in = harness::Source::Closed;
  auto r = RunProgram(job);
  EXPECT_EQ(r.exit_code, 6) << harness::Describe(r);
  EXPECT_EQ(r.out, kHead + kFirst + "Runtime error 006 at 0009:0002.\r\n");
  EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"A/", "A/F"}));
}

TEST(Console, NulDeviceSkipsTheFirstQuestionButReadsTheSecond) {
  for (const char* answer : {"y\n", "n\n"}) {
    Drive d;
    MakeTree(d.work(), {"A/F"});
    auto job = DosRun(d, {"-v"}, answer);
    job.out = Sink::DevNull;
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, answer[0] == 'y' ? 0 : 1);
    EXPECT_EQ(Snapshot(d.work()).empty(), answer[0] == 'y');
  }
}

TEST(Console, FileOutputHoldsEverything) {
  Drive d;
  MakeTree(d.work(), {"A/F=abc"});
  auto job = DosRun(d, {"-v", "-t-"}, "y\ny\n");
  job.out = Sink::File;
  auto r = RunProgram(job);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            kHead + kFirst + "\r\n" +
                Lines({"Starting Directory:C:\\WORK", "",
                       "Computing pre-process statistics... Completed.", ""}) +
                Report(1, 1, 3) + kSecond + "\r\n" +
                Lines({"Searching Directory:C:\\WORK\\A", "Deleting File      :C:\\WORK\\A\\F",
                       "Removing Directory :C:\\WORK\\A", "", "** Processing Completed **"}));
}

TEST(Console, TerminalShowsControlCharactersAndTheRuleAsTheConsoleDid) {
  for (const char* lang : {"C.UTF-8", "C"}) {
    Drive d;
    MakeTree(d.work(), {"A\x1b[2J/F"});
    auto job = DosRun(d, {"-v", "-t-"});
    job.env["LANG"] = lang;
    job.out = Sink::Pty;
    job.in = harness::Source::Pty;
    job.dialog = {{"(y/n)?", "y\r"}, {"(y/n)?", "y\r"}};
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
    const std::string rule = std::string(lang) == "C" ? std::string(25, '\xc4') : [] {
      std::string s;
      for (int i = 0; i < 25; ++i) s += "\xe2\x94\x80";
      return s;
    }();
    EXPECT_NE(r.tty.find("Result if running PURGDIR\r\n" + rule + "\r\n"), std::string::npos)
        << lang;
    EXPECT_NE(r.tty.find("Searching Directory:C:\\WORK\\A?[2J\r\n"), std::string::npos);
    EXPECT_EQ(r.tty.find("\x1b[2J"), std::string::npos);
    EXPECT_TRUE(Snapshot(d.work()).empty());
  }
}

// A purge with -n whose standard output is `sink`; A/F is left untouched.
harness::RunResult RunWithFailingOutput(Sink sink, std::size_t full_file_limit = 0) {
  Drive d;
  MakeTree(d.work(), {"A/F"});
  auto job = DosRun(d, {"-n"});
  job.out = sink;
  job.full_file_limit = full_file_limit;
  auto r = RunProgram(job);
  EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"A/", "A/F"}));
  return r;
}

TEST(Console, FailingStandardOutputStopsAtTheFirstCheckPoint) {
  const struct {
    Sink sink;
    int exit_code;
  } table[] = {
      {Sink::Closed, 6},  // invalid handle
      {Sink::BrokenPipe, 5},
  };
  for (const auto& row : table) {
    auto r = RunWithFailingOutput(row.sink);
    EXPECT_EQ(r.exit_code, row.exit_code) << harness::Describe(r);
    EXPECT_EQ(r.signal, 0);
  }
}

// The disk takes fewer bytes than written: what it took is what was written first.
TEST(Console, FullDiskStopsAtTheFirstCheckPoint) {
  for (std::size_t limit : {100u, 0u}) {
    auto r = RunWithFailingOutput(Sink::FullFile, limit);
    EXPECT_EQ(r.exit_code, 101) << harness::Describe(r);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, kHead.substr(0, limit));
  }
}

// A verbose walk to a file that fills up at `limit` bytes (none: no limit):
// the file holds what the walk wrote as far as it fits, whether the
// hand-overs reach the host one by one or several at once. The banner alone
// fills 100 bytes, so the first check point stops that run before the walk;
// a later limit falls in the walk, which has no check point: the run ends
// completed, the tree purged.
TEST(Console, AFileThatFillsUpHoldsTheOutputsBeginning) {
  std::vector<std::string> tree;
  for (int i = 0; i < 400; ++i) tree.push_back("A/F" + std::to_string(1000 + i));
  auto run = [&](Sink sink, std::size_t limit) {
    Drive d;
    MakeTree(d.work(), tree);
    auto job = DosRun(d, {"-n", "-v", "-t-"});
    job.out = sink;
    job.full_file_limit = limit;
    auto r = RunProgram(job);
    return std::make_pair(r, Snapshot(d.work()).empty());
  };
  const auto [whole, whole_purged] = run(Sink::File, 0);
  ASSERT_EQ(whole.exit_code, 0) << harness::Describe(whole);
  ASSERT_TRUE(whole_purged);
  ASSERT_GT(whole.out.size(), 12000u);
  const struct {
    std::size_t limit;
    int exit_code;
    bool purged;
  } table[] = {
      {100, 101, false}, {1024, 0, true}, {1000, 0, true}, {9999, 0, true}, {12000, 0, true},
  };
  for (const auto& row : table) {
    const auto [r, purged] = run(Sink::FullFile, row.limit);
    EXPECT_EQ(r.exit_code, row.exit_code) << row.limit << " " << harness::Describe(r);
    EXPECT_EQ(r.out, whole.out.substr(0, row.limit)) << row.limit;
    EXPECT_EQ(purged, row.purged) << row.limit;
  }
}

// A file-size limit set the usual way (ulimit -f), with the signal that the
// system sends past it left at its default, which would kill the program:
// the write fails instead, as on a full disk.
harness::RunSpec UnderFileSizeLimitZero(const Drive& d, const std::vector<std::string>& args) {
  auto job = DosRun(d, {});
  job.program = "/bin/sh";
  job.args = {"-c", "ulimit -f 0 && exec \"$0\" \"$@\"", PURGDIR_DOS_PROGRAM};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.env["PURGDIR"] = "C:\\";
  return job;
}

TEST(Console, FileSizeLimitIsAFailedWriteNotAKill) {
  Drive d;
  MakeTree(d.work(), {"A/F"});
  auto job = UnderFileSizeLimitZero(d, {"-n"});
  job.out = Sink::File;  // standard output takes nothing
  auto r = RunProgram(job);
  EXPECT_EQ(r.signal, 0) << harness::Describe(r);
  EXPECT_EQ(r.exit_code, 101) << harness::Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"A/", "A/F"}));
}

TEST(Console, FileSizeLimitLeavesTheConfigurationFileUnwrittenAndUnclaimed) {
  Drive d;
  MakeTree(d.work(), {"A/F"});
  auto job = UnderFileSizeLimitZero(d, {"-w"});
  job.out = Sink::Pipe;
  auto r = RunProgram(job);
  EXPECT_EQ(r.signal, 0) << harness::Describe(r);
  // The configuration file takes nothing: not reported, and no empty file
  // (nor its temporary one) is left where it was to be.
  EXPECT_EQ(r.exit_code, 8) << harness::Describe(r);
  EXPECT_EQ(r.out, kHead);
  EXPECT_EQ(Snapshot(d.root()), (std::vector<std::string>{"WORK/", "WORK/A/", "WORK/A/F"}));
}

TEST(Console, BreakEndsAtOnceWithBufferedOutputWrittenOut) {
  const std::string until_question =
      kHead + Lines({"You can turn Turbo mode OFF for more Verbose output..."}) + kFirst;
  {
    // Ctrl+C typed at the question on a terminal.
    Drive d;
    MakeTree(d.work(), {"A/F"});
    auto job = DosRun(d, {"-v"});
    job.in = harness::Source::Pty;
    job.out = Sink::Pty;
    job.dialog = {{"(y/n)?", "\x03"}};
    job.timeout = std::chrono::milliseconds(20000);
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 255) << harness::Describe(r);
    EXPECT_EQ(r.tty.substr(0, until_question.size()), until_question);
    EXPECT_EQ(r.tty.find("Aborted"), std::string::npos);
    EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"A/", "A/F"}));
  }
  {
    // Output to a pipe is buffered: the break writes out what the buffer
    // holds, whenever it comes, and adds nothing.
    Drive d;
    MakeTree(d.work(), {"A/F"});
    auto job = DosRun(d, {"-v"});
    job.in = harness::Source::Pty;
    job.sigint_after = "? for help";
    job.timeout = std::chrono::milliseconds(20000);
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 255) << harness::Describe(r);
    EXPECT_GE(r.out.size(), 128u);
    EXPECT_EQ(until_question.substr(0, r.out.size()), r.out);
    EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"A/", "A/F"}));
  }
}

}  // namespace
}  // namespace dos::e2e
