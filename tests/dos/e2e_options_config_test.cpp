// The ends of the command line, the configuration file and the statistics
// report, end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e_support.h"

namespace dos::e2e {
namespace {

using harness::MakeTree;
using harness::ReadFile;
using harness::RunProgram;
using harness::Snapshot;

TEST(Options, BadArgumentsEndWithTheHelpScreenAndTouchNothing) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } table[] = {
      {{"?"}, 4, "Available parameters"},
      {{"v"}, 3, "Invalid syntax"},
      {{"-x"}, 2, "Invalid option"},
      {{"-w", "-x"}, 2, "Invalid option"},
  };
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

// A run with the configuration directory C:\CFG (which may be absent).
struct ConfigCase {
  std::string name;
  bool make_dir = true;
  std::string file;  // bytes of PURGDIR.CFG; none when empty
  unsigned mode = 0644;
  std::string record;  // its user.DOSATTRIB
  std::vector<std::string> args;
  int exit_code;
  std::string out_after_head;
  std::string file_after;  // "-" : no file
  // A link planted outside the tree's reach: "file" makes PURGDIR.CFG a link
  // to a file elsewhere holding `file`, "hard" a second name of that file;
  // "dir" makes C:\CFG a link to a directory elsewhere that holds PURGDIR.CFG.
  std::string link = "";
  // PURGDIR climbs out of the drive with "..", to the directory elsewhere.
  bool climb = false;
};

TEST(Config, ReadWriteAndTheirFailures) {
  const std::string cfg = "C:\\CFG\\PURGDIR.CFG";
  const std::string done = Lines({"", "** Processing Completed **"});
  const std::string written = Lines({"", "** Configuration File Written **"});
  const std::vector<ConfigCase> table = {
      {"verbose and no prompt from the file", true, std::string("\0\1\1\0", 4), 0644, "", {}, 0,
       Lines({"Using configuration file: " + cfg, "Starting Directory:C:\\WORK", "",
              "Searching Directory:C:\\WORK\\A", "Deleting File      :C:\\WORK\\A\\F",
              "Removing Directory :C:\\WORK\\A"}) + done,
       std::string("\0\1\1\0", 4)},
      {"3 bytes", true, std::string("\0\1\1", 3), 0644, "", {"-n"}, 100,
       "Runtime error 100 at 0006:0002.\r\n", std::string("\0\1\1", 3)},
      {"read-only mode", true, std::string("\0\1\1\0", 4), 0444, "", {"-n"}, 0, done,
       std::string("\0\1\1\0", 4)},
      {"read-only attribute, -w", true, std::string("\0\1\1\0", 4), 0644, "0x21", {"-w", "-c"}, 8,
       "", std::string("\0\1\1\0", 4)},
      {"-w alone writes the defaults", true, "", 0644, "", {"-w"}, 8, written,
       std::string("\0\0\0\1", 4)},
      {"-w -v- after a file", true, std::string("\1\1\0\1", 4), 0644, "", {"-w", "-v-"}, 8,
       Lines({"Using configuration file: " + cfg}) + written, std::string("\1\0\0\1", 4)},
      {"longer file cut to 4 bytes", true, std::string("\x05\0\0\x09xyz", 7), 0644, "", {"-w"}, 8,
       Lines({"Using configuration file: " + cfg}) + written, std::string("\x05\0\0\x09", 4)},
      {"missing directory", false, "", 0644, "", {"-w"}, 8, "", "-"},
      // The file name is never followed: the file behind it is neither read
      // nor written, and no success is claimed.
      {"link at the file name", true, std::string("\1\1\1\1", 4), 0644, "", {"-n"}, 0, done,
       std::string("\1\1\1\1", 4), "file"},
      {"link at the file name, -w", true, std::string("\1\1\1\1", 4), 0644, "", {"-w"}, 8, "",
       std::string("\1\1\1\1", 4), "file"},
      {"hard link at the file name, -w", true, std::string("\1\1\1\1", 4), 0644, "", {"-w", "-c-"}, 8,
       Lines({"Using configuration file: " + cfg, "You can turn Turbo mode OFF for more Verbose output..."}),
       std::string("\1\1\1\1", 4), "hard"},
      // The drive's paths cannot climb above its root: nothing is read there or written.
      {"PURGDIR with .., -w", false, "", 0644, "", {"-w"}, 8, "", "-", "", true},
      // The directory is the user's choice, wherever its link leads.
      {"directory through a link, -w", true, std::string("\0\1\1\0", 4), 0644, "", {"-w", "-c"}, 8,
       Lines({"Using configuration file: " + cfg}) + written, std::string("\1\1\1\0", 4), "dir"},
  };
  for (const auto& c : table) {
    Drive d;
    MakeTree(d.work(), {"A/F"});
    const std::string file = d.root() + "/CFG/PURGDIR.CFG";
    harness::TempDir elsewhere;
    if (c.link == "dir") {
      harness::MakeSymlink(elsewhere.path(), d.root() + "/CFG");
    } else if (c.make_dir) {
      harness::MakeDir(d.root() + "/CFG");
    }
    if (c.link == "file" || c.link == "hard") {
      harness::MakeFile(elsewhere / "target", c.file);
      if (c.link == "file") {
        harness::MakeSymlink(elsewhere / "target", file);
      } else if (::link((elsewhere / "target").c_str(), file.c_str()) != 0) {
        FAIL() << "link";
      }
    } else if (!c.file.empty()) {
      harness::MakeFile(file, c.file);
      if (!c.record.empty()) harness::SetDosAttrib(file, c.record);
      harness::Chmod(file, c.mode);
    }
    auto job = DosRun(d, c.args, "");
    job.env["PURGDIR"] = "C:\\CFG";
    if (c.climb) {
      harness::MakeFile(elsewhere / "PURGDIR.CFG", std::string("\1\1\1\1", 4));
      job.env["PURGDIR"] = "C:\\..\\" + elsewhere.path().substr(elsewhere.path().rfind('/') + 1);
    }
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, kHead + c.out_after_head) << c.name;
    if (c.file_after == "-") {
      EXPECT_FALSE(harness::Exists(file)) << c.name;
    } else {
      EXPECT_EQ(ReadFile(file), c.file_after) << c.name;
    }
    if (c.climb) {
      EXPECT_EQ(ReadFile(elsewhere / "PURGDIR.CFG"), std::string("\1\1\1\1", 4)) << c.name;
    }
    if (c.link == "hard") {
      EXPECT_EQ(ReadFile(elsewhere / "target"), c.file) << c.name;
    }
    if (c.link == "file") {
      EXPECT_EQ(Snapshot(elsewhere.path()), std::vector<std::string>{"target"}) << c.name;
      EXPECT_EQ(Snapshot(d.root() + "/CFG"), std::vector<std::string>{"PURGDIR.CFG->" + (elsewhere / "target")})
          << c.name;
    }
  }
}

TEST(Config, WithoutTheVariableTheFileIsCfgInTheCurrentDirectory) {
  // The program lies outside the drive root, so it has no program path.
  Drive d;
  MakeTree(d.work(), {"A/F"});
  harness::MakeFile(d.work() + "/CFG", std::string("\0\0\1\1", 4));
  auto r = RunProgram(DosRun(d, {}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHead + Lines({"Using configuration file: CFG", "", "** Processing Completed **"}));
  EXPECT_EQ(Snapshot(d.work()), std::vector<std::string>{"CFG"});
}

TEST(Statistics, ReportIsExactInEveryMode) {
  Drive d;
  MakeTree(d.work(), {"OWN=123456789", "A/F1=1234", "A/B/F2=12", "A/E/", "HID/F3=1"});
  harness::SetDosAttrib(d.work() + "/HID", "0x12");
  harness::MakeSizedFile(d.work() + "/A/BIG", 70000);
  harness::MakeFile(d.work() + "/A/EMPTYFILE");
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
  for (const auto& row : table) {
    auto r = RunProgram(DosRun(d, row.args, "y\nn\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(row.report + "Are you still sure (y/n)?\r\n"), std::string::npos) << r.out;
  }
  Drive empty;
  harness::MakeDir(empty.work());
  auto r = RunProgram(DosRun(empty, {}, "y\ny\n"));
  EXPECT_NE(r.out.find(Lines({"To be deleted  :           0 Files", "To be removed  :           0 Directories",
                              "To be recovered:           0 Bytes"})),
            std::string::npos);
}

}  // namespace
}  // namespace dos::e2e
