// The ends of the command line, the configuration file and the statistics
// report, end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "e2e_support.h"
#include "harness/host_needs.h"

namespace dos::e2e {
namespace {

using harness::MakeTree;
using harness::ReadFile;
using harness::RunProgram;
using harness::Snapshot;

// Each row gets its own drive and a standard input that would say yes to both questions, so a tree
// left whole shows that the run ended before asking. The row with -w and -x shows that a bad
// option further along also stops the write that an earlier -w asks for.
TEST(Options, BadArgumentsEndWithTheHelpScreenAndTouchNothing) {
  // clang-format off
  const struct {
    std::vector<std::string> args;
    // The code goes with the message: 4 for help that was asked for, 3 for the bare word v, 2 for
    // an option that is not accepted. --help and --version are taken only when alone: with -n
    // beside them they are invalid options, just as --helpx is.
    int exit_code;
    const char* message;
  } table[] = {
      {{"?"}, 4, "Available parameters"},
      {{"v"}, 3, "Invalid syntax"},
      {{"-x"}, 2, "Invalid option"},
      {{"-w", "-x"}, 2, "Invalid option"},
      {{"--help"}, 4, "Available parameters"},
      {{"--help", "-n"}, 2, "Invalid option"},
      {{"--version", "-n"}, 2, "Invalid option"},
      {{"--helpx"}, 2, "Invalid option"},
  };
  // clang-format on
  for (const auto& row : table) {
    Drive d;
    MakeTree(d.work(), {"A/F"});
    auto job = DosRun(d, row.args, "y\ny\n");
    job.env["PURGDIR"] = "C:\\";
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, row.exit_code);
    EXPECT_EQ(r.out, kHead + ErrorAndHelp(row.message));
    EXPECT_FALSE(harness::Exists(d.root() + "/PURGDIR.CFG"));
    EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"A/", "A/F"}));
  }
}

TEST(Options, VersionAloneShowsTheBannersFirstLineAndTouchesNothing) {
  Drive d;
  MakeTree(d.work(), {"A/F"});
  auto job = DosRun(d, {"--version"}, "y\ny\n");
  job.env["PURGDIR"] = "C:\\";
  auto r = RunProgram(job);
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  // The + 2 keeps the line's own CR LF in the expected text. Since the whole output is compared,
  // the rest of the banner must not follow.
  EXPECT_EQ(r.out, kHead.substr(0, kHead.find("\r\n") + 2));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(harness::Exists(d.root() + "/PURGDIR.CFG"));
  EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"A/", "A/F"}));
}

// The name as the program prints it; ConfigDrive::file() is the same file under its host path.
const std::string kCfg = "C:\\CFG\\PURGDIR.CFG";
const std::string kDone = Lines({"", "** Processing Completed **"});
const std::string kWritten = Lines({"", "** Configuration File Written **"});

// A drive holding C:\WORK\A\F, run with the configuration directory C:\CFG
// (which the test makes, or not), and a directory elsewhere, off the drive.
struct ConfigDrive {
  Drive d;
  harness::TempDir elsewhere;
  ConfigDrive() { MakeTree(d.work(), {"A/F"}); }
  std::string dir() const { return d.root() + "/CFG"; }
  std::string file() const { return dir() + "/PURGDIR.CFG"; }
  harness::RunResult Run(const std::vector<std::string>& args,
                         const std::string& purgdir = "C:\\CFG") const {
    // Standard input is empty, so a question would meet end of input and end the run with 1. A row
    // that expects 0 therefore also proves that nothing was asked.
    auto job = DosRun(d, args, "");
    job.env["PURGDIR"] = purgdir;
    job.user_extras = {elsewhere.path()};  // the user's too, when the run is the user's
    return RunProgram(job);
  }
};

// A run with -w ends with 8 whether or not the file was written, so the exit code cannot tell
// success from failure here. The "Configuration File Written" line and the bytes left on the disk
// do.
TEST(Config, ReadWriteAndTheirFailures) {
  // clang-format off
  const struct {
    std::string name;
    bool make_dir;
    // The rows pass a length with the bytes because a string made from the bare literal stops at
    // the first NUL: "\0\1\1\0" would come out empty, and an empty value means that no file is
    // made.
    std::string file;  // bytes of PURGDIR.CFG; none when empty
    unsigned mode;
    std::string record;  // its user.DOSATTRIB
    std::vector<std::string> args;
    int exit_code;
    // Both read-only rows lack the "Using configuration file" line: such a file is passed over for
    // reading too, not merely left unwritten. The row with mode 0444 needs -n for that reason, as
    // the file's own no-prompt setting does not count, and its output stays terse although the
    // file asks for verbose.
    std::string out_after_head;
    // With -v- the bytes 1 1 0 1 become 1 0 0 1: the option changes its own byte and the others
    // keep what was read. The 7-byte file shows that values such as 5 and 9 are written back as
    // they were, not turned into 1.
    std::optional<std::string> file_after;  // none: no file
  } table[] = {
      {"verbose and no prompt from the file", true, std::string("\0\1\1\0", 4), 0644, "", {}, 0,
       Lines({"Using configuration file: " + kCfg, "Starting Directory:C:\\WORK", "",
              "Searching Directory:C:\\WORK\\A", "Deleting File      :C:\\WORK\\A\\F",
              "Removing Directory :C:\\WORK\\A"}) + kDone,
       std::string("\0\1\1\0", 4)},
      {"3 bytes", true, std::string("\0\1\1", 3), 0644, "", {"-n"}, 100,
       "Runtime error 100 at 0006:0002.\r\n", std::string("\0\1\1", 3)},
      {"read-only mode", true, std::string("\0\1\1\0", 4), 0444, "", {"-n"}, 0, kDone,
       std::string("\0\1\1\0", 4)},
      {"read-only attribute, -w", true, std::string("\0\1\1\0", 4), 0644, "0x21", {"-w", "-c"}, 8,
       "", std::string("\0\1\1\0", 4)},
      {"-w alone writes the defaults", true, "", 0644, "", {"-w"}, 8, kWritten,
       std::string("\0\0\0\1", 4)},
      {"-w -v- after a file", true, std::string("\1\1\0\1", 4), 0644, "", {"-w", "-v-"}, 8,
       Lines({"Using configuration file: " + kCfg}) + kWritten, std::string("\1\0\0\1", 4)},
      {"longer file cut to 4 bytes", true, std::string("\x05\0\0\x09xyz", 7), 0644, "", {"-w"}, 8,
       Lines({"Using configuration file: " + kCfg}) + kWritten, std::string("\x05\0\0\x09", 4)},
      {"missing directory", false, "", 0644, "", {"-w"}, 8, "", std::nullopt},
  };
  // clang-format on
  for (const auto& row : table) {
    ConfigDrive c;
    if (row.make_dir) harness::MakeDir(c.dir());
    if (!row.file.empty()) {
      harness::MakeFile(c.file(), row.file);
      if (!row.record.empty()) harness::SetDosAttrib(c.file(), row.record);
      // The mode goes on last, because setting a user attribute needs write permission on the
      // file.
      harness::Chmod(c.file(), row.mode);
    }
    auto r = c.Run(row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << row.name;
    EXPECT_EQ(r.out, kHead + row.out_after_head) << row.name;
    if (row.file_after) {
      EXPECT_EQ(ReadFile(c.file()), *row.file_after) << row.name;
    } else {
      EXPECT_FALSE(harness::Exists(c.file())) << row.name;
    }
  }
}

// The file name is never followed: the file behind a link there is neither
// read nor written, and no success is claimed.
TEST(Config, LinkAtTheFileNameIsNeitherReadNorWritten) {
  // clang-format off
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out_after_head;
  } table[] = {
      {{"-n"}, 0, kDone},
      {{"-w"}, 8, ""},
  };
  // clang-format on
  for (const auto& row : table) {
    ConfigDrive c;
    harness::MakeDir(c.dir());
    // Had these bytes been read, the -n run would turn verbose and print more than the completion
    // lines expected above.
    harness::MakeFile(c.elsewhere / "target", std::string("\1\1\1\1", 4));
    harness::MakeSymlink(c.elsewhere / "target", c.file());
    auto r = c.Run(row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << row.args[0];
    EXPECT_EQ(r.out, kHead + row.out_after_head) << row.args[0];
    // The test's own read does follow the link, so this checks the target's bytes.
    EXPECT_EQ(ReadFile(c.file()), std::string("\1\1\1\1", 4)) << row.args[0];
    EXPECT_EQ(Snapshot(c.elsewhere.path()), std::vector<std::string>{"target"}) << row.args[0];
    // The link itself must survive: a write that put a new file in its place would leave the
    // target intact and still be wrong.
    EXPECT_EQ(Snapshot(c.dir()),
              std::vector<std::string>{"PURGDIR.CFG->" + (c.elsewhere / "target")})
        << row.args[0];
  }
}

// A file with a second name elsewhere is read, but -w does not cut it.
TEST(Config, HardLinkAtTheFileNameIsReadButNotWritten) {
  ConfigDrive c;
  harness::MakeDir(c.dir());
  harness::MakeFile(c.elsewhere / "target", std::string("\1\1\1\1", 4));
  // A hard link cannot cross file systems, so both temporary directories have to lie on the same
  // one.
  ASSERT_EQ(::link((c.elsewhere / "target").c_str(), c.file().c_str()), 0);
  // -c- would turn the first byte into 0, so a write could not go unnoticed.
  auto r = c.Run({"-w", "-c-"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, kHead + Lines({"Using configuration file: " + kCfg,
                                  "You can turn Turbo mode OFF for more Verbose output..."}));
  // Both names are checked because the two ways of writing differ: cutting the file in place would
  // change both, while putting a new file there would change this one alone.
  EXPECT_EQ(ReadFile(c.file()), std::string("\1\1\1\1", 4));
  EXPECT_EQ(ReadFile(c.elsewhere / "target"), std::string("\1\1\1\1", 4));
}

// The drive's paths cannot climb above its root: nothing is read there or written.
TEST(Config, DirectoryAboveTheDriveRootIsNeitherReadNorWritten) {
  ConfigDrive c;
  harness::MakeFile(c.elsewhere / "PURGDIR.CFG", std::string("\1\1\1\1", 4));
  const std::string path = c.elsewhere.path();
  // For a directory /tmp/ab the value is C:\..\ab, which would reach it if ".." could leave the
  // root and both temporary directories had the same parent.
  auto r = c.Run({"-w"}, "C:\\..\\" + path.substr(path.rfind('/') + 1));
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, kHead);
  EXPECT_FALSE(harness::Exists(c.file()));
  EXPECT_EQ(ReadFile(c.elsewhere / "PURGDIR.CFG"), std::string("\1\1\1\1", 4));
}

// A ".." that stays on the drive is followed there: the file is read and written.
TEST(Config, DotDotOnTheDriveIsReadAndWritten) {
  // The run starts in C:\WORK, so the relative forms count from there. The last one goes into A,
  // up to WORK, up to the root and down to CFG; its trailing backslash must not be doubled.
  for (const std::string dir : {"..\\CFG", "C:\\WORK\\..\\CFG", ".\\A\\..\\..\\CFG\\"}) {
    SCOPED_TRACE(dir);
    ConfigDrive c;
    harness::MakeDir(c.dir());
    harness::MakeFile(c.file(), std::string("\0\1\1\0", 4));
    // The program shows the directory as the variable gives it, with the ".." unresolved.
    const std::string shown = dir + (dir.back() == '\\' ? "" : "\\") + "PURGDIR.CFG";
    auto r = c.Run({"-w", "-c"}, dir);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, kHead + Lines({"Using configuration file: " + shown}) + kWritten);
    EXPECT_EQ(ReadFile(c.file()), std::string("\1\1\1\0", 4));
  }
}

// -w makes a new file: the hidden and system attributes of the old one go.
TEST(Config, WriteGivesNormalAttributes) {
  // None of these values has the read-only bit 0x01 that 0x21 has in the table above, so the file
  // is still read and replaced.
  for (const std::string record : {"0x22", "0x24", "0x26"}) {
    SCOPED_TRACE(record);
    ConfigDrive c;
    if (!harness::SupportsUserXattr(c.d.root()))
      return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs,
                                         "TMPDIR has no user extended attributes");
    harness::MakeDir(c.dir());
    harness::MakeFile(c.file(), std::string("\0\1\1\0", 4));
    harness::SetDosAttrib(c.file(), record);
    auto r = c.Run({"-w", "-c"});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, kHead + Lines({"Using configuration file: " + kCfg}) + kWritten);
    EXPECT_EQ(ReadFile(c.file()), std::string("\1\1\1\0", 4));
    EXPECT_EQ(harness::GetDosAttrib(c.file()), "");
  }
}

// The directory is the user's choice, wherever its link leads.
TEST(Config, DirectoryThroughALinkIsReadAndWritten) {
  ConfigDrive c;
  harness::MakeSymlink(c.elsewhere.path(), c.dir());
  harness::MakeFile(c.file(), std::string("\0\1\1\0", 4));
  // The mode is set outright because a file without write permission would be passed over.
  harness::Chmod(c.file(), 0644);
  auto r = c.Run({"-w", "-c"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, kHead + Lines({"Using configuration file: " + kCfg}) + kWritten);
  EXPECT_EQ(ReadFile(c.file()), std::string("\1\1\1\0", 4));
}

// The program lies outside the drive root, so it has no program path, and
// without the variable there is no configuration file: a CFG of the
// starting directory is one of the tree's files, not the program's.
TEST(Config, WithoutTheVariableOrAProgramPathThereIsNoFile) {
  Drive d;
  MakeTree(d.work(), {"A/F"});
  harness::MakeFile(d.work() + "/CFG", std::string("\0\0\1\1", 4));
  auto r = RunProgram(DosRun(d, {}, "y\ny\n"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.out,
      kHead + "Are you sure you want to delete all sub-directories and files (y/n)?\r\n" +
          Lines({"Result if running PURGDIR", std::string(25, '\xc4'),
                 "To be deleted  :           1 Files", "To be removed  :           1 Directories",
                 "To be recovered:           0 Bytes"}) +
          "Are you still sure (y/n)?\r\n" + kDone);
  // CFG lies in the starting directory itself, which a run without -c leaves alone; hence the
  // report counts just A and its empty F.
  EXPECT_EQ(Snapshot(d.work()), std::vector<std::string>{"CFG"});
  EXPECT_EQ(ReadFile(d.work() + "/CFG"), std::string("\0\0\1\1", 4));
}

// Without -c, OWN stays out: F1, F2, F3, BIG and EMPTYFILE make 5 files and 4 + 2 + 1 + 70000 + 0
// = 70007 bytes, and A, A\B, A\E and the hidden HID make 4 directories. With -c, OWN adds one file
// and 9 bytes, giving 70016.
TEST(Statistics, ReportIsExactInEveryMode) {
  Drive d;
  MakeTree(d.work(), {"OWN=123456789", "A/F1=1234", "A/B/F2=12", "A/E/", "HID/F3=1"});
  harness::SetDosAttrib(d.work() + "/HID", "0x12");
  // 70000 is more than 16 bits can hold, so a size or sum kept in one word would show up as a
  // wrong total.
  harness::MakeSizedFile(d.work() + "/A/BIG", 70000);
  harness::MakeFile(d.work() + "/A/EMPTYFILE");
  // clang-format off
  const struct {
    std::vector<std::string> args;
    std::string report;
  } table[] = {
      {{"-v"}, Lines({"Computing pre-process statistics... Completed.", "", "Result if running PURGDIR",
                      std::string(25, '\xc4'), "To be deleted  :           5 Files",
                      "To be removed  :           4 Directories", "To be recovered:       70007 Bytes"})},
      {{"-c"}, Lines({"Result if running PURGDIR", std::string(25, '\xc4'),
                      "To be deleted  :           6 Files", "To be removed  :           4 Directories",
                      "To be recovered:       70016 Bytes"})},
  };
  // clang-format on
  for (const auto& row : table) {
    // The second answer is no, so nothing is deleted and the next row counts the same tree.
    auto r = RunProgram(DosRun(d, row.args, "y\nn\n"));
    EXPECT_EQ(r.exit_code, 1);
    // Joining the question to the report also proves that nothing is printed between them.
    EXPECT_NE(r.out.find(row.report + "Are you still sure (y/n)?\r\n"), std::string::npos) << r.out;
  }
  Drive empty;
  harness::MakeDir(empty.work());
  auto r = RunProgram(DosRun(empty, {}, "y\ny\n"));
  EXPECT_NE(r.out.find(Lines({"To be deleted  :           0 Files",
                              "To be removed  :           0 Directories",
                              "To be recovered:           0 Bytes"})),
            std::string::npos);
}

}  // namespace
}  // namespace dos::e2e
