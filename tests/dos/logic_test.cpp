// The driver, the walk and the statistics against the stand-in layer: the
// faults a real disk does not produce on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "banner.h"
#include "dos/console.h"
#include "dos/driver.h"
#include "tests/dos/stand_in/fake_services.h"

namespace dos {
namespace {

using stand_in::ExitCalled;
using stand_in::FakeServices;
using stand_in::kEveryTime;

int RunFake(FakeServices& f) {
  Program p(f);
  try {
    RunDriver(p);
  } catch (const ExitCalled& e) {
    return e.code;
  }
  return -1;
}

TEST(Driver, BannerSecondLineIs79Characters) {
  FakeServices f;
  f.device_info_error = 6;
  RunFake(f);
  std::size_t first = f.out.find("\r\n") + 2;
  EXPECT_EQ(f.out.find("\r\n", first) - first, 79u);
}

TEST(Driver, FailingDeviceQueryEndsWithCode7BeforeAnyQuestion) {
  FakeServices f;
  f.Add("WORK/A/F");
  f.Cd("WORK");
  f.device_info_error = 6;
  f.input = "y\ny\n";
  EXPECT_EQ(RunFake(f), 7);
  EXPECT_EQ(f.out,
            kHead + "\r\n** Internal Error: Failed to get device information for output **\r\n");
  EXPECT_TRUE(f.log.empty());
}

// -w on a run that may not go on: the refusal ends it (code 1) and no
// configuration file is written, beside the program or anywhere else.
TEST(Driver, RefusalComesBeforeTheConfigurationFileIsWritten) {
  FakeServices f;
  f.Add("WORK/A/F");
  f.Cd("WORK");
  f.program_path = "C:\\UTIL\\X.EXE";
  f.refusal = "purgdir-dos: the current directory /x is not on drive C:";
  f.tail = "-w";
  EXPECT_EQ(RunFake(f), 1);
  EXPECT_EQ(f.out, kHead);
  EXPECT_EQ(f.err, f.refusal + "\n");
  EXPECT_TRUE(f.files.empty());
  EXPECT_TRUE(f.log.empty());
}

TEST(Driver, ConsoleFailureBeforeTheFirstChecksStopsWithItsNumber) {
  const struct {
    std::size_t bytes_taken;
    Error error;
    const char* report;
  } table[] = {
      {0, kDiskWriteError, "Runtime error 101 at 0003:0001.\r\n"},
      {50, 150, "Runtime error 150 at 0003:0001.\r\n"},  // write-protected
      {kHead.size() - 1, 162, "Runtime error 162 at 0004:0001.\r\n"},
  };
  for (const auto& row : table) {
    FakeServices f;
    f.Add("WORK/A/F");
    f.Cd("WORK");
    f.console_bytes_before_failure = row.bytes_taken;
    f.console_write_error = row.error;
    f.tail = "-n";
    EXPECT_EQ(RunFake(f), row.error);
    EXPECT_EQ(f.direct, row.report);
    EXPECT_TRUE(f.log.empty()) << row.report;
  }
}

TEST(Driver, SubdirectoryThatCannotBeCountedStopsAtTheSecondQuestion) {
  FakeServices f;
  f.Add("WORK/A/F1", kArchive, 10);
  f.Add("WORK/B/F2", kArchive, 20);
  f.Cd("WORK");
  f.FailNext("ChangeDirectory", "A", 152, kEveryTime);  // drive not ready
  f.input = "y\ny\n";
  EXPECT_EQ(RunFake(f), 152);
  // A is counted as a directory, its contents are not, and the count goes on.
  EXPECT_NE(f.out.find("To be deleted  :           1 Files\r\n"
                       "To be removed  :           2 Directories\r\n"
                       "To be recovered:          20 Bytes\r\n"
                       "Are you still sure (y/n)?Runtime error 152 at 000F:0001.\r\n"),
            std::string::npos)
      << f.out;
  EXPECT_TRUE(f.log.empty());
}

// A failed file or directory operation replaces whatever error is kept; a
// failed console write is kept only when none is. The second question's
// first check reports what the statistics left.
TEST(Driver, FileErrorsReplaceConsoleErrorsButNotTheOtherWayRound) {
  const std::string before_count =
      kHead +
      "Are you sure you want to delete all sub-directories and files (y/n)?\r\n"
      "Starting Directory:C:\\WORK\r\n\r\n";
  const std::string before_report =
      before_count + "Computing pre-process statistics... Completed.\r\n\r\n";
  const struct {
    const char* name;
    std::size_t console_fails_at;
    bool count_fails;
    int exit_code;
    const char* report;
  } table[] = {
      {"console, then the count", before_count.size() + 3, true, 152,
       "Runtime error 152 at 000F:0001.\r\n"},
      {"the count, then console", before_report.size() + 3, true, 152,
       "Runtime error 152 at 000F:0001.\r\n"},
      {"console alone", before_count.size() + 3, false, 101, "Runtime error 101 at 000F:0001.\r\n"},
  };
  for (const auto& row : table) {
    FakeServices f;
    f.Add("WORK/A/F1", kArchive, 10);
    f.Cd("WORK");
    if (row.count_fails) f.FailNext("ChangeDirectory", "A", 152, kEveryTime);  // drive not ready
    f.console_bytes_before_failure = row.console_fails_at;
    f.tail = "-v -t-";
    f.input = "y\ny\n";
    EXPECT_EQ(RunFake(f), row.exit_code) << row.name;
    EXPECT_EQ(f.direct, row.report) << row.name;
    EXPECT_TRUE(f.log.empty()) << row.name;
  }
}

// Turbo mode: the wildcard delete takes a directory's ordinary files in one
// call, with no line for each, and the search after it deletes, one line
// each, what it left (the read-only files). Where it deleted nothing, the
// verbose run says so.
TEST(Walk, TurboTakesTheOrdinaryFilesAtOnceAndTheSearchTheRest) {
  FakeServices f;
  f.Add("WORK/A/F1");
  f.Add("WORK/A/F2");
  f.Add("WORK/A/R", kReadOnly);
  f.Add("WORK/B/R2", kReadOnly);
  f.Cd("WORK");
  f.tail = "-n -v";
  EXPECT_EQ(RunFake(f), 0) << f.out;
  EXPECT_NE(f.out.find("Searching Directory:C:\\WORK\\A\r\n"
                       "Deleting File      :C:\\WORK\\A\\R\r\n"
                       "Removing Directory :C:\\WORK\\A\r\n"
                       "Searching Directory:C:\\WORK\\B\r\n"
                       "Turbo for nothing!\r\n"
                       "Deleting File      :C:\\WORK\\B\\R2\r\n"),
            std::string::npos)
      << f.out;
  EXPECT_EQ(f.out.find("F1"), std::string::npos) << f.out;
  EXPECT_EQ(f.out.find("F2"), std::string::npos) << f.out;
  EXPECT_EQ(f.Left(), std::vector<std::string>{"WORK 10"});
}

// The walk goes on past a failure and removes the rest; then the run stops
// with the failure that left something behind, not with the completion
// message.
TEST(Driver, AFailureThatLeftSomethingStopsTheRunAfterTheWalk) {
  FakeServices f;
  f.Add("WORK/A/F");
  f.Add("WORK/B/G");
  f.Cd("WORK");
  f.FailNext("DeleteFile", "F", 150, kEveryTime);
  f.tail = "-n -t-";
  EXPECT_EQ(RunFake(f), 150);
  EXPECT_EQ(f.out, kHead + "Runtime error 150 at 0010:0001.\r\n");
  EXPECT_EQ(f.direct, "Runtime error 150 at 0010:0001.\r\n");
  EXPECT_TRUE(f.Has("WORK/A/F"));
  EXPECT_FALSE(f.Has("WORK/B"));
}

// How a run ends after the walk: "** Processing Completed **" (exit code 0)
// when nothing that the run was asked to remove stays, else the report of
// the first failure that left something behind, at the check point after
// the walk, with its number as exit code. What is kept by a rule, and
// what a later visit or someone else made good, is no failure.
TEST(Walk, EndingsTellWhetherSomethingWasLeftBehind) {
  struct Fault {
    const char* service;
    const char* key;
    Error code;
    int times;
    bool vanish;
  };
  // clang-format off
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::uint8_t>> tree;  // below WORK
    std::vector<Fault> faults;
    const char* tail;
    int exit_code;           // 0: completed
    std::vector<std::string> left;  // below WORK, each must still be there
  } table[] = {
      {"nothing left", {{"A/B/F", kArchive}, {"A/R", kReadOnly}, {"C/", kArchive}}, {},
       "-n", 0, {}},
      {"dot file deep down", {{"A/B/.keep", kArchive}, {"A/F", kArchive}, {"C/G", kArchive}}, {},
       "-n", 0, {"A/B/.keep"}},
      {"dot directory deep down", {{"A/.git/x/y", kArchive}}, {}, "-n -t-", 0, {"A/.git/x/y"}},
      {"colon name deep down", {{"A/B/c:d", kArchive}, {"A/B/E/", kArchive}}, {},
       "-n", 0, {"A/B/c:d"}},
      {"hidden and system subdirectories of the start",
       {{"H/", kHidden}, {"H/F", kArchive}, {"S/", kSystem}, {"S/G", kArchive}, {"P/Q", kArchive}},
       {}, "-n", 0, {"H/F", "S/G"}},
      {"the same with -c",
       {{"H/", kHidden}, {"H/F", kArchive}, {"S/", kSystem}, {"S/G", kArchive}, {"OWN", kReadOnly}},
       {}, "-n -c", 0, {"H/F", "S/G"}},
      {"the start's own file without -c fails nothing",
       {{"OWN", kArchive}}, {{"DeleteFile", "OWN", 5, kEveryTime, false}}, "-n", 0, {"OWN"}},
      {"the start's own file with -c",
       {{"OWN", kArchive}}, {{"DeleteFile", "OWN", 5, kEveryTime, false}}, "-n -c -t-", 5, {"OWN"}},
      {"file deletion fails 5", {{"A/F", kArchive}, {"C/G", kArchive}},
       {{"DeleteFile", "F", 5, kEveryTime, false}}, "-n -t-", 5, {"A/F"}},
      {"read-only file deletion fails 162", {{"A/R", kReadOnly}},
       {{"DeleteFile", "R", 162, kEveryTime, false}}, "-n -t-", 162, {"A/R"}},
      {"directory removal fails 5", {{"A/", kArchive}},
       {{"RemoveDirectory", "C:\\WORK\\A", 5, kEveryTime, false}}, "-n", 5, {"A/"}},
      {"directory removal fails 16", {{"A/B/", kArchive}},
       {{"RemoveDirectory", "C:\\WORK\\A\\B", 16, kEveryTime, false}}, "-n", 16, {"A/B/"}},
      {"directory cannot be entered", {{"A/F", kArchive}},
       {{"ChangeDirectory", "A", 152, kEveryTime, false}}, "-n", 152, {"A/F"}},
      {"deep directory cannot be entered", {{"A/B/F", kArchive}, {"A/G", kArchive}},
       {{"ChangeDirectory", "B", 4, kEveryTime, false}}, "-n", 4, {"A/B/F"}},
      {"hidden subdirectory taken by the revisit", {{"A/H/F", kArchive}}, {}, "-n", 0, {}},
      {"removal that fails once", {{"A/F", kArchive}},
       {{"RemoveDirectory", "C:\\WORK\\A", 5, 1, false}}, "-n", 0, {}},
      {"deletion that fails once", {{"A/F", kArchive}},
       {{"DeleteFile", "F", 150, 1, false}}, "-n -t-", 0, {}},
      {"file gone (2) before its delete", {{"A/F", kArchive}},
       {{"DeleteFile", "F", 2, 1, true}}, "-n -t-", 0, {}},
      {"the start's file gone (2) with -c", {{"OWN", kArchive}},
       {{"DeleteFile", "OWN", 2, 1, true}}, "-n -c -t-", 0, {}},
      {"directory gone (3) before its removal", {{"A/B/", kArchive}},
       {{"RemoveDirectory", "C:\\WORK\\A\\B", 3, 1, true}}, "-n", 0, {}},
      {"two failures: the first wins", {{"A/F", kArchive}, {"B/G", kArchive}},
       {{"DeleteFile", "F", 150, kEveryTime, false}, {"DeleteFile", "G", 5, kEveryTime, false}},
       "-n -t-", 150, {"A/F", "B/G"}},
      {"two failures the other way round", {{"A/F", kArchive}, {"B/G", kArchive}},
       {{"DeleteFile", "F", 5, kEveryTime, false}, {"DeleteFile", "G", 150, kEveryTime, false}},
       "-n -t-", 5, {"A/F", "B/G"}},
      {"a subdirectory's failure before its parent's removal",
       {{"A/B/F", kArchive}},
       {{"DeleteFile", "F", 150, kEveryTime, false},
        {"RemoveDirectory", "C:\\WORK\\A", 16, kEveryTime, false}},
       "-n -t-", 150, {"A/B/F"}},
      {"a spent subdirectory's failure counts on its parent's second visit",
       {{"A/B/F", kArchive}, {"A/H/", kHidden}},
       {{"DeleteFile", "F", 150, kEveryTime, false}}, "-n -t-", 150, {"A/B/F"}},
      {"a spent subdirectory kept by a rule on its parent's second visit",
       {{"A/B/.keep", kArchive}, {"A/H/", kHidden}}, {}, "-n", 0, {"A/B/.keep"}},
      {"a hidden subdirectory that stays hidden",
       {{"A/H/", kHidden}}, {{"SetAttributes", "H", 5, kEveryTime, false}}, "-n", 5, {"A/H/"}},
      {"way up fails", {{"A/B/F", kArchive}, {"C/", kArchive}},
       {{"ChangeDirectory", "..", 3, 1, false}}, "-n", 3, {"A/B/", "C/"}},
      {"way up fails after an earlier failure", {{"A/F", kArchive}, {"B/C/", kArchive}},
       {{"ChangeDirectory", "A", 152, kEveryTime, false},
        {"ChangeDirectory", "..", 3, 1, false}}, "-n", 152, {"A/F", "B/C/"}},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    for (const auto& [path, attribute] : row.tree) f.Add("WORK/" + path, attribute);
    f.Add("KEEP/canary");
    f.Cd("WORK");
    for (const Fault& x : row.faults) {
      if (x.vanish)
        f.VanishNext(x.service, x.key, x.code);
      else
        f.FailNext(x.service, x.key, x.code, x.times);
    }
    f.tail = row.tail;
    EXPECT_EQ(RunFake(f), row.exit_code) << row.what << "\n" << f.out;
    char report[40];
    std::snprintf(report, sizeof report, "Runtime error %03d at 0010:0001.\r\n", row.exit_code);
    const std::string ending = row.exit_code ? report : "\r\n** Processing Completed **\r\n";
    ASSERT_GE(f.out.size(), ending.size()) << row.what;
    EXPECT_EQ(f.out.substr(f.out.size() - ending.size()), ending) << row.what;
    EXPECT_EQ(f.direct, row.exit_code ? ending : "") << row.what;
    for (const std::string& l : row.left) EXPECT_TRUE(f.Has("WORK/" + l)) << row.what << ": " << l;
    EXPECT_TRUE(f.Has("KEEP/canary")) << row.what;
  }
}

TEST(Walk, VolumeLabelOfARootStartIsNeverTouchedNorCounted) {
  FakeServices f;
  f.Add("DISK_LABEL", kVolumeLabel | kArchive);
  f.Add("F1", kArchive, 5);
  f.Add("A/F2", kReadOnly, 7);
  f.Cd("");
  f.tail = "-c -v -t-";
  f.input = "y\ny\n";
  EXPECT_EQ(RunFake(f), 0);
  EXPECT_NE(f.out.find("To be deleted  :           2 Files\r\n"
                       "To be removed  :           1 Directories\r\n"
                       "To be recovered:          12 Bytes\r\n"),
            std::string::npos)
      << f.out;
  // One backslash after the root.
  EXPECT_NE(f.out.find("Deleting File      :C:\\F1\r\n"), std::string::npos);
  EXPECT_EQ(f.out.find("DISK_LABEL"), std::string::npos);
  EXPECT_TRUE(f.Has("DISK_LABEL"));
  EXPECT_EQ(f.AttributeOf("DISK_LABEL"), kVolumeLabel | kArchive);
  for (const auto& l : f.log) EXPECT_EQ(l.find("DISK_LABEL"), std::string::npos) << l;
  EXPECT_FALSE(f.Has("F1"));
  EXPECT_FALSE(f.Has("A"));
}

// A directory that cannot be entered is given up at once; one whose removal
// fails is visited once more at once, and stays only when that removal fails
// too. Either way the lines are the same; the walk ends, and the run stops
// with the first failure that left something: A's second removal when it
// fails, else the failed entry into X (the start is never visited again).
TEST(Walk, DirectoriesThatCannotBeEnteredOrRemovedStayAndTheRunStopsAfterTheWalk) {
  const struct {
    int removal_failures;
    bool a_stays;
    int exit_code;
    const char* report;
  } table[] = {{kEveryTime, true, 5, "Runtime error 005 at 0010:0001.\r\n"},
               {1, false, 152, "Runtime error 152 at 0010:0001.\r\n"}};
  for (const auto& row : table) {
    FakeServices f;
    f.Add("WORK/A/F");
    f.Add("WORK/X/G");
    f.Add("WORK/B/");
    f.Cd("WORK");
    f.FailNext("RemoveDirectory", "C:\\WORK\\A", kAccessDenied, row.removal_failures);
    f.FailNext("ChangeDirectory", "X", 152, row.removal_failures);  // drive not ready
    f.tail = "-n -v -t-";
    EXPECT_EQ(RunFake(f), row.exit_code);
    const std::string walk =
        "Starting Directory:C:\\WORK\r\n\r\n"
        "Searching Directory:C:\\WORK\\A\r\n"
        "Deleting File      :C:\\WORK\\A\\F\r\n"
        "Removing Directory :C:\\WORK\\A\r\n"
        "Searching Directory:C:\\WORK\\A\r\n"
        "Removing Directory :C:\\WORK\\A\r\n"
        "Searching Directory:C:\\WORK\\B\r\n"
        "Removing Directory :C:\\WORK\\B\r\n" +
        std::string(row.report);
    EXPECT_EQ(f.out.substr(f.out.size() - walk.size()), walk) << f.out;
    EXPECT_EQ(f.Has("WORK/A"), row.a_stays) << row.removal_failures;
    EXPECT_TRUE(f.Has("WORK/X/G"));
    EXPECT_FALSE(f.Has("WORK/B"));
  }
}

// Host names and paths show each control character as one '?' wherever
// they go: the progress lines on standard output and the refusal on
// standard error. Line ends and fixed texts stay as they are; so does
// every byte that is no control character.
TEST(Shown, VerboseLinesAreCutAfter80WholeCharacters) {
  const std::string a79(79, 'a');
  // clang-format off
  const struct {
    const char* what;
    std::string line;
    std::size_t kept;  // bytes of the line that stay
  } table[] = {
      {"ASCII",                     std::string(100, 'a'),            80},
      {"exactly 80",                std::string(80, 'a'),             80},
      {"80th is two bytes",         a79 + "\xc3\xa9" "bc",            81},
      {"80th is three bytes",       a79 + "\xe2\x82\xac" "b",          82},
      {"80th is four bytes",        a79 + "\xf0\x9f\x98\x80" "b",      83},
      {"all two bytes",             [] { std::string s; for (int i = 0; i < 90; ++i) s += "\xc3\xa9"; return s; }(), 160},
      {"a sequence cut short",      a79 + "\xe2\x82" "bc",             80},
      {"a sequence at the end",     a79 + "\xe2\x82",                 80},
      {"an overlong form",          a79 + "\xc0\x80" "b",              80},
      {"a surrogate",               a79 + "\xed\xa0\x80" "b",          80},
      {"past U+10FFFF",             a79 + "\xf4\x90\x80\x80",          80},
      {"a lone continuation byte",  a79 + "\x80\xbf",                 80},
      {"byte FF",                   a79 + "\xff\xff",                 80},
  };
  // clang-format on
  for (const auto& row : table) EXPECT_EQ(VerboseCut(row.line), row.kept) << row.what;
}

TEST(Shown, ControlCharactersOfHostTextBecomeQuestionMarks) {
  // clang-format off
  const struct {
    const char* what;
    std::string host, shown;
  } table[] = {
      {"C0 controls",        "a\x01" "b\x1f",              "a?b?"},
      {"CR LF and TAB",      "x\r\n\ty",                   "x???y"},
      {"ESC sequence",       "\x1b[2J",                    "?[2J"},
      {"DEL",                "b\x7f",                      "b?"},
      {"C1 pairs",           "\xc2\x80" "a\xc2\x9b" "b\xc2\x9f", "?a?b?"},
      {"C2 before a C1",     "\xc2\xc2\x9b" "1m",          "\xc2?1m"},
      {"lone C2 at the end", "ab\xc2",                     "ab\xc2"},
      {"C2 then ASCII",      "\xc2" "A",                   "\xc2" "A"},
      {"lone C1 byte",       "a\x9b" "b\x85",              "a\x9b" "b\x85"},
      {"U+00A0 and U+00E9",  "\xc2\xa0\xc3\xa9",           "\xc2\xa0\xc3\xa9"},
      {"U+2500 and U+FFFF",  "\xe2\x94\x80\xef\xbf\xbf",   "\xe2\x94\x80\xef\xbf\xbf"},
      {"printable ASCII",    " !~",                        " !~"},
      {"byte FF",            "\xff",                       "\xff"},
  };
  // clang-format on
  for (const auto& row : table) {
    std::string appended = "Name:";
    AppendShown(appended, row.host);
    EXPECT_EQ(appended, "Name:" + row.shown) << row.what;

    const std::string name = "n" + row.host, shown = "n" + row.shown;
    FakeServices f;
    f.Add("WORK/" + name + "/F");
    f.Cd("WORK");
    f.tail = "-n -v -t-";
    EXPECT_EQ(RunFake(f), 0) << row.what;
    const std::string walk =
        "Starting Directory:C:\\WORK\r\n\r\n"
        "Searching Directory:C:\\WORK\\" +
        shown +
        "\r\n"
        "Deleting File      :C:\\WORK\\" +
        shown +
        "\\F\r\n"
        "Removing Directory :C:\\WORK\\" +
        shown +
        "\r\n"
        "\r\n** Processing Completed **\r\n";
    EXPECT_EQ(f.out, kHead + walk) << row.what;

    FakeServices g;
    g.Cd("");
    g.refusal = "purgdir-dos: the current directory /x" + row.host + "y lies outside";
    EXPECT_EQ(RunFake(g), 1) << row.what;
    EXPECT_EQ(g.out, kHead) << row.what;
    EXPECT_EQ(g.err, "purgdir-dos: the current directory /x" + row.shown + "y lies outside\n")
        << row.what;
  }
}

// A C1 control is one character of a verbose line's 80: it is shown before
// the line is cut, wherever in the line it stands.
TEST(Shown, AC1ControlCountsAsOneCharacterOfTheEighty) {
  const std::string c1 = "\xc2\x9b";
  // clang-format off
  const struct {
    const char* what;
    std::string name, shown;
  } table[] = {
      // "Searching Directory:C:\WORK\" is 28 characters.
      {"first",        c1 + std::string(60, 'n'),            "?" + std::string(51, 'n')},
      {"at the cut",   std::string(51, 'n') + c1 + "zz",     std::string(51, 'n') + "?"},
      {"past the cut", std::string(52, 'n') + c1,            std::string(52, 'n')},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    f.Add("WORK/" + row.name + "/");
    f.Cd("WORK");
    f.tail = "-n -v -t-";
    EXPECT_EQ(RunFake(f), 0) << row.what;
    EXPECT_NE(f.out.find("\r\nSearching Directory:C:\\WORK\\" + row.shown + "\r\n"),
              std::string::npos)
        << row.what << f.out;
    EXPECT_NE(f.out.find("\r\nRemoving Directory :C:\\WORK\\" + row.shown + "\r\n"),
              std::string::npos)
        << row.what << f.out;
  }
}

TEST(Statistics, CountersNeverWrap) {
  // Past every width the old counters had: 16 bits of files, 32 bits of
  // bytes (a single file above 4 GiB too), and a number wider than the
  // report's 12 columns, which is written whole.
  struct Row {
    const char* what;
    int files;
    std::uint64_t big;
    const char* report;
  };
  const Row rows[] = {
      {"70,000 files and 3 GiB", 70000, 3ull << 30,
       "To be deleted  :       70002 Files\r\n"
       "To be removed  :           2 Directories\r\n"
       "To be recovered:  3221225473 Bytes\r\n"},
      {"a file of 5 TB", 1, 5000000000000ull,
       "To be deleted  :           3 Files\r\n"
       "To be removed  :           2 Directories\r\n"
       "To be recovered:5000000000001 Bytes\r\n"},
  };
  for (const Row& row : rows) {
    FakeServices f;
    for (int i = 0; i < row.files; ++i) f.Add("WORK/A/F" + std::to_string(i), kArchive, 0);
    f.Add("WORK/B/BIG1", kArchive, row.big);
    f.Add("WORK/B/BIG2", kHidden | kSystem, 1);
    f.Cd("WORK");
    f.input = "y\nn\n";
    EXPECT_EQ(RunFake(f), 1) << row.what;
    EXPECT_NE(f.out.find(row.report), std::string::npos) << row.what << f.out;
    EXPECT_TRUE(f.log.empty()) << row.what;
  }
}

}  // namespace
}  // namespace dos
