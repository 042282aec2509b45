// The tree walk end to end: order, lines and what is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "e2e_support.h"

namespace dos::e2e {
namespace {

using harness::ListOrder;
using harness::MakeTree;
using harness::RunProgram;
using harness::Sink;
using harness::Snapshot;

const std::string kTurboHint = "You can turn Turbo mode OFF for more Verbose output...";

// Verbose output of a run with -n around the walk's own lines.
std::string NoPromptRun(bool turbo, const std::vector<std::string>& walk,
                        const std::string& start = "C:\\WORK") {
  std::vector<std::string> l;
  // Turbo puts exactly two lines ahead of the starting directory; with turbo off the output goes
  // from the head straight to it. Callers compare the whole output, so one line too many or too
  // few fails the test.
  if (turbo) l.push_back(kTurboHint);
  if (turbo) l.push_back("TURBO mode ON!");
  l.push_back("Starting Directory:" + start);
  l.push_back("");
  // A blank line stands on each side of the walk's lines, so an empty walk would give two blank
  // lines in a row.
  l.insert(l.end(), walk.begin(), walk.end());
  l.push_back("");
  l.push_back("** Processing Completed **");
  return kHead + Lines(l);
}

// The host's order of A and D is not fixed, so the expected text is put together from one block of
// lines for each directory.
TEST(Walk, WorkTableInHostOrderWithTurboOffAndOn) {
  for (bool turbo : {false, true}) {
    Drive d;
    MakeTree(d.work(), {"A/B/F1=one", "A/F2=two", "D/"});
    // The lines of each subdirectory of C:\WORK, taken in the host's order.
    std::map<std::string, std::vector<std::string>> block;
    if (turbo) {
      // Turbo names no files: F1 and F2 go without a line of their own. B is finished and removed
      // before A, which could not be removed while B was in it.
      block["A"] = {"Searching Directory:C:\\WORK\\A", "Searching Directory:C:\\WORK\\A\\B",
                    "Removing Directory :C:\\WORK\\A\\B", "Removing Directory :C:\\WORK\\A"};
      // D has no file for turbo to delete, hence the extra line; A and B each hold one and do not
      // get it.
      block["D"] = {"Searching Directory:C:\\WORK\\D", "Turbo for nothing!",
                    "Removing Directory :C:\\WORK\\D"};
    } else {
      // With turbo off a directory's subdirectories come before its own files: B is searched,
      // emptied and removed before F2 is deleted.
      block["A"] = {"Searching Directory:C:\\WORK\\A",        "Searching Directory:C:\\WORK\\A\\B",
                    "Deleting File      :C:\\WORK\\A\\B\\F1", "Removing Directory :C:\\WORK\\A\\B",
                    "Deleting File      :C:\\WORK\\A\\F2",    "Removing Directory :C:\\WORK\\A"};
      block["D"] = {"Searching Directory:C:\\WORK\\D", "Removing Directory :C:\\WORK\\D"};
    }
    std::vector<std::string> walk;
    // The order has to be read before the run, which empties the directory. If the host lists D
    // first, D's lines come before the lines of A.
    for (const auto& name : ListOrder(d.work()))
      walk.insert(walk.end(), block[name].begin(), block[name].end());
    auto job = DosRun(d, {"-n", "-v", turbo ? "-t+" : "-t-"});
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
    EXPECT_EQ(r.out, NoPromptRun(turbo, walk)) << "turbo " << turbo;
    EXPECT_TRUE(Snapshot(d.work()).empty());
  }
}

TEST(Walk, CurrentDirectoryFilesGoLastAndTheStartStays) {
  Drive d;
  MakeTree(d.work(), {"S1=x", "A/F"});
  // Turbo passes over a read-only file. As S1 is the only file in the start, the run reports turbo
  // for nothing and then deletes S1 by name.
  harness::Chmod(d.work() + "/S1", 0444);
  // No -t option is given, yet the turbo lines are expected: turbo is on by default. It is -c that
  // adds the start's own files to the purge.
  auto r = RunProgram(DosRun(d, {"-n", "-v", "-c"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            NoPromptRun(true, {"Searching Directory:C:\\WORK\\A", "Removing Directory :C:\\WORK\\A",
                               "Turbo for nothing!", "Deleting File      :C:\\WORK\\S1"}));
  EXPECT_TRUE(harness::Exists(d.work()));
  EXPECT_TRUE(Snapshot(d.work()).empty());
}

TEST(Walk, HiddenSubdirectoryIsFoundOnTheSecondVisit) {
  Drive d;
  MakeTree(d.work(), {"A/H/F"});
  // 0x12 is the directory bit 0x10 with the hidden bit 0x02.
  harness::SetDosAttrib(d.work() + "/A/H", "0x12");
  auto r = RunProgram(DosRun(d, {"-n", "-v", "-t-"}));
  EXPECT_EQ(r.exit_code, 0);
  // The first visit to A does not search H but tries to delete it as a file, which fails on a
  // directory yet clears its attributes. A is then not empty, so its first removal fails, and the
  // second visit finds H as an ordinary directory and walks it. This is why A is searched and
  // removed twice.
  EXPECT_EQ(r.out, NoPromptRun(false, {
                                          "Searching Directory:C:\\WORK\\A",
                                          "Deleting File      :C:\\WORK\\A\\H",
                                          "Removing Directory :C:\\WORK\\A",
                                          "Searching Directory:C:\\WORK\\A",
                                          "Searching Directory:C:\\WORK\\A\\H",
                                          "Deleting File      :C:\\WORK\\A\\H\\F",
                                          "Removing Directory :C:\\WORK\\A\\H",
                                          "Removing Directory :C:\\WORK\\A",
                                      }));
  EXPECT_TRUE(Snapshot(d.work()).empty());
}

// Directly below the start there is no second visit like the one a hidden directory deeper down
// gets, so HID and SYS keep their contents, and the run still ends with 0.
TEST(Walk, HiddenAndSystemSubdirectoriesOfTheStartStay) {
  for (bool with_c : {false, true}) {
    Drive d;
    MakeTree(d.work(), {"HID/F", "SYS/G", "PLAIN/P"});
    harness::SetDosAttrib(d.work() + "/HID", "0x12");
    harness::SetDosAttrib(d.work() + "/SYS", "0x14");
    auto job =
        DosRun(d, with_c ? std::vector<std::string>{"-n", "-c"} : std::vector<std::string>{"-n"});
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(Snapshot(d.work()), (std::vector<std::string>{"HID/", "HID/F", "SYS/", "SYS/G"}));
    // -c clears their attributes and fails to delete them.
    EXPECT_EQ(harness::GetDosAttrib(d.work() + "/HID"), with_c ? "0x20" : "0x12");
    // 0x20 is the archive bit alone. The record loses even its directory bit, but the entry
    // remains a directory on the host, as the snapshot shows.
    EXPECT_EQ(harness::GetDosAttrib(d.work() + "/SYS"), with_c ? "0x20" : "0x14");
  }
}

TEST(Walk, ReadOnlyHiddenAndSystemFilesGoThroughThePerFileLoop) {
  Drive d;
  MakeTree(d.work(), {"A/R", "A/H", "A/S", "A/PLAIN", "A/EMPTY/"});
  harness::Chmod(d.work() + "/A/R", 0444);
  // H is hidden with the archive bit (0x22), S is system alone (0x04), and R is read-only through
  // its host mode. Any one of these keeps a file out of turbo's reach.
  harness::SetDosAttrib(d.work() + "/A/H", "0x22");
  harness::SetDosAttrib(d.work() + "/A/S", "0x04");
  auto r = RunProgram(DosRun(d, {"-n", "-v"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Searching Directory:C:\\WORK\\A\\EMPTY\r\nTurbo for nothing!\r\n"
                       "Removing Directory :C:\\WORK\\A\\EMPTY\r\n"),
            std::string::npos);
  // Each line is looked for separately, so the order in which the host lists the three files does
  // not matter.
  for (const char* n : {"R", "H", "S"})
    EXPECT_NE(r.out.find(std::string("Deleting File      :C:\\WORK\\A\\") + n + "\r\n"),
              std::string::npos)
        << n;
  // PLAIN went by turbo, which prints no name. No other name in the tree contains this word, so a
  // search of the whole output is enough.
  EXPECT_EQ(r.out.find("PLAIN"), std::string::npos);
  EXPECT_TRUE(Snapshot(d.work()).empty());
}

TEST(Walk, RootAsStartShowsOneBackslash) {
  Drive d;
  MakeTree(d.root(), {"F=x", "A/G"});
  auto r = RunProgram(DosRun(d, {"-n", "-v", "-c", "-t-"}, "", d.root()));
  EXPECT_EQ(r.exit_code, 0);
  // The root already ends in a backslash, so names are joined to it without another: C:\A, where a
  // start of C:\WORK gives C:\WORK\A.
  EXPECT_EQ(r.out, NoPromptRun(false,
                               {"Searching Directory:C:\\A", "Deleting File      :C:\\A\\G",
                                "Removing Directory :C:\\A", "Deleting File      :C:\\F"},
                               "C:\\"));
  EXPECT_TRUE(Snapshot(d.root()).empty());
}

TEST(Walk, VerboseLinesAreCutAfter80Characters) {
  // "Searching Directory:C:\WORK\" takes 28 characters: the name's 52nd
  // character is a line's 80th. A character is a whole UTF-8 sequence, so a
  // cut never leaves half of one, in a file as on a terminal.
  const std::string a51(51, 'a');
  // In the last two rows 28 + 51 = 79 characters precede the multibyte one, which is the 80th and
  // is kept whole while "tail" is dropped. A cut at 80 bytes would keep just its first byte.
  const struct {
    const char* what;
    std::string name;
    std::string shown;  // the name's part on a Searching line
  } table[] = {
      {"ASCII", std::string(100, 'n'), std::string(52, 'n')},
      {"a three-byte 52nd character",
       a51 + "\xe2\x82\xac"
             "tail",
       a51 + "\xe2\x82\xac"},
      {"a four-byte 52nd character",
       a51 + "\xf0\x9f\x98\x80"
             "tail",
       a51 + "\xf0\x9f\x98\x80"},
  };
  for (const auto& row : table) {
    for (const Sink sink : {Sink::File, Sink::Pty}) {
      SCOPED_TRACE(std::string(row.what) + (sink == Sink::Pty ? " on a terminal" : " in a file"));
      Drive d;
      MakeTree(d.work(), {row.name + "/"});
      auto job = DosRun(d, {"-n", "-v", "-t-"});
      job.out = sink;
      auto r = RunProgram(job);
      EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
      const std::string& out = sink == Sink::Pty ? r.tty : r.out;
      // "Removing Directory :C:\WORK\" is as long: the same cut.
      EXPECT_EQ(out, NoPromptRun(false, {"Searching Directory:C:\\WORK\\" + row.shown,
                                         "Removing Directory :C:\\WORK\\" + row.shown}));
      // The cut is for display alone: the directory is still removed under its full name.
      EXPECT_TRUE(Snapshot(d.work()).empty());
    }
  }
}

TEST(Walk, EveryByteOfAHostNameButSeparatorsOfThePlatform) {
  Drive d;
  for (int b = 1; b < 256; ++b) {
    // Zero is left out because it ends a C string, and '/' because it separates host paths.
    // Backslash and colon get their own names under KEEP.
    if (b == '/' || b == '\\' || b == ':') continue;
    harness::MakeFile(d.work() + "/ODD/x" + std::string(1, static_cast<char>(b)) + "y",
                      std::to_string(b));
  }
  harness::MakeFile(d.work() + "/ODD/EMPTY");
  harness::MakeFile(d.work() + "/ODD/\x01sub/inner");
  MakeTree(d.work(), {"KEEP/back\\slash", "KEEP/co:lon", "KEEP/PLAIN", "KEEP/IN/co:lon2/deep"});
  ASSERT_EQ(::mkfifo((d.work() + "/ODD/fifo").c_str(), 0644), 0);
  MakeTree(d.work(), {"big/"});
  harness::MakeSizedFile(d.work() + "/big/large", 3 * 1024 * 1024 + 7);
  auto r = RunProgram(DosRun(d, {"-n", "-v", "-t-"}));
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  // Names go to a pipe byte for byte but for their control characters,
  // shown as '?'; names with '\' or ':' are not listed, so they and every
  // directory above them stay.
  EXPECT_NE(r.out.find("Deleting File      :C:\\WORK\\ODD\\x?y\r\n"), std::string::npos);
  // Byte 0x1b was in one of the names, so its absence shows that it was replaced.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // A lone 0xff is not valid UTF-8, yet it goes out unchanged.
  EXPECT_NE(r.out.find("Deleting File      :C:\\WORK\\ODD\\x\xffy\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("Searching Directory:C:\\WORK\\ODD\\?sub\r\n"), std::string::npos);
  // PLAIN is the only entry of KEEP to go. The unlisted co:lon2 keeps IN from being removed, and
  // "deep" is never reached. ODD goes completely, with its fifo and the directory whose name
  // starts with a control character.
  EXPECT_EQ(Snapshot(d.work()),
            (std::vector<std::string>{"KEEP/", "KEEP/IN/", "KEEP/IN/co:lon2/",
                                      "KEEP/IN/co:lon2/deep", "KEEP/back\\slash", "KEEP/co:lon"}));
}

}  // namespace
}  // namespace dos::e2e
