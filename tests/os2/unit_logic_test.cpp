// The OS/2 edition's logic on the stand-in services: messages, Terminate,
// the question, the failure reports and the walk where a real disk cannot
// fail on demand.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness/run.h"
#include "os2/fileops.h"
#include "os2/message.h"
#include "os2/shown.h"
#include "os2/terminate.h"
#include "tests/os2/banner.h"
#include "tests/os2/run_fake.h"

namespace {

using os2::expected::kBanner;
using os2::stand_in::ExitCalled;
using os2::stand_in::ExitCodeOf;
using os2::stand_in::FakeServices;
using os2::stand_in::RunOnFake;

std::string Text(const os2::MessageText& m) { return std::string(m.text, os2::MessageLength(m)); }

TEST(JoinMessage, CutsAtEightyAndAtTheTextsRoom) {
  const std::string p79(79, 'p'), p80(80, 'p');
  // clang-format off
  const struct {
    std::string prefix, text;
    std::size_t room;
    std::string expected;
  } table[] = {
      {"Searching Directory:", "\\WORK\\A", 256, "Searching Directory:\\WORK\\A"},
      {"Starting Directory:", std::string(70, 'x'), 256, "Starting Directory:" + std::string(61, 'x')},
      {p79, "abc", 256, p79 + "a"},
      {p80, "abc", 256, p80},          // a full prefix stays as it is
      {"ab", "cdef", 2, "abcd"},       // no NUL within the room: the room ends the text
      {"ab", std::string("c\0d", 3), 3, "abc"},
      {"", "", 256, ""},
      // A character is a whole UTF-8 sequence: 80 of them, never half of one.
      {p79, "\xc3\xa9" "b", 256, p79 + "\xc3\xa9"},
      {p79, "\xf0\x9f\x98\x80" "b", 256, p79 + "\xf0\x9f\x98\x80"},
      {"\xe2\x82\xac", std::string(100, 'x'), 256, "\xe2\x82\xac" + std::string(79, 'x')},
      {p79, "\xe2\x82" "b", 256, p79 + "\xe2"},     // cut short: a byte is a character
      {p79, "\xe2\x82\xac", 2, p79 + "\xe2"},       // the room ends the sequence
      {p79, "\xc2\x85" "b", 256, p79 + "?"},         // a C1 control is one '?'
  };
  // clang-format on
  for (const auto& row : table) {
    os2::MessageText m =
        os2::JoinMessage(os2::MakeMessage(row.prefix.c_str()), row.text.c_str(), row.room);
    EXPECT_EQ(Text(m), row.expected) << row.prefix << " + " << row.text;
    if (row.expected.size() < os2::kMessageBytes) {
      EXPECT_EQ(m.text[row.expected.size()], 0);
    }
  }
}

TEST(Terminate, WritesEachCodesTextsAndExitCode) {
  // clang-format off
  const struct {
    std::uint16_t code;
    std::string out;
    int exit_code;
  } table[] = {
      {1, "** Error: Operation Aborted **\r\n", 1},
      {2, "** Error: Invalid option **\r\n", 2},
      {3, "** Error: Invalid syntax **\r\n", 3},
      {4,
       "Available parameters:\r\n"
       "    -c  : current directory (include deletion of starting directory files)\r\n"
       "    -n  : no prompt mode    (suppress confirmation prompt before process)\r\n"
       "    -v  : verbose mode      (display complete process information)\r\n",
       0},
      {5, "\r\n** Processing Completed **\r\n", 0},
      {6,
       "\r\n** Error: SYSTEM or HIDDEN files exist **\r\n"
       "          Please set their attibute to NORMAL before to proceed\r\n",
       6},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    os2::Program p(f);
    EXPECT_EQ(ExitCodeOf([&] { os2::Terminate(p, row.code); }), row.exit_code) << row.code;
    EXPECT_EQ(f.out, row.out) << row.code;
    EXPECT_EQ(f.err, "");
  }
}

// The blanks between `before` and `after` in `line`, both found in it and
// nothing but blanks between them; -1 otherwise.
int GapBetween(const std::string& line, const std::string& before, const std::string& after) {
  const std::size_t from = line.find(before);
  if (from == std::string::npos) return -1;
  const std::size_t start = from + before.size();
  const std::size_t to = line.find(after, start);
  if (to == std::string::npos || line.find_first_not_of(' ', start) != to) return -1;
  return static_cast<int>(to - start);
}

// Checked on what the program wrote: three lines of text, then an empty
// one, with the gaps of the old banner between their words.
TEST(Driver, BannerHasItsFourLinesWithTheGivenGaps) {
  FakeServices f;
  EXPECT_EQ(RunOnFake(f, "?"), 0);
  ASSERT_EQ(f.out.substr(0, kBanner.size()), kBanner);
  std::vector<std::string> lines;
  for (std::size_t from = 0, at;
       lines.size() < 4 && (at = f.out.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(f.out.substr(from, at - from));
  ASSERT_EQ(lines.size(), 4u) << f.out;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(lines[i].empty()) << "line " << i + 1;
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[0].rfind("PURGDIR Version 1.2", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Syntax: PURGDIR [-c]", 0), 0u) << lines[1];
  EXPECT_EQ(GapBetween(lines[1], "[-v]", "Reports"), 27) << lines[1];
  // The "? for help" line: 8 blanks, then 13 between "help" and the stars.
  EXPECT_EQ(lines[2].find_first_not_of(' '), 8u) << lines[2];
  EXPECT_EQ(lines[2].find("PURGDIR ? for help"), 8u) << lines[2];
  EXPECT_EQ(GapBetween(lines[2], "help", "** BETA **"), 13) << lines[2];
}

// What follows the question for the lines typed, and how the run ends (the
// drive holds only the empty starting directory).
TEST(Confirm, TakesTheFirstWordOfTheFirstLineThatHasOne) {
  const std::string q = "Are you sure you want to delete all sub-directories and files (y/n)?";
  const std::string done = "\r\n** Processing Completed **\r\n";
  const std::string aborted = "** Error: Operation Aborted **\r\n";
  // clang-format off
  const struct {
    std::vector<std::string> typed;
    std::string after_question;
    int exit_code;
  } table[] = {
      {{"y"}, "\r\n\r\n" + done, 0},
      {{"Y"}, "\r\n\r\n" + done, 0},
      {{"yes"}, "\r\n\r\n" + done, 0},
      {{"   yes"}, "\r\n\r\n" + done, 0},
      {{"\t\x1a y n"}, "\r\n\r\n" + done, 0},
      {{"", "y"}, "\r\n\r\n\r\n" + done, 0},  // an empty line: only its line end
      {{"  \t", "", "y"}, "\r\n\r\n\r\n\r\n" + done, 0},
      {{"n"}, "\r\n\r\n" + aborted, 1},
      {{"x"}, "\r\n\r\n" + aborted, 1},
      {{"nein"}, "\r\n\r\n" + aborted, 1},
      {{"-y"}, "\r\n\r\n" + aborted, 1},
      // A line keeps 254 characters: the 'y' in place 255 is lost.
      {{std::string(254, ' ') + "y", "n"}, "\r\n\r\n\r\n" + aborted, 1},
      {{std::string(253, ' ') + "y", "n"}, "\r\n\r\n" + done, 0},
      // The input ends before an answer: refused.
      {{}, "\r\n" + aborted, 1},
      {{" "}, "\r\n\r\n" + aborted, 1},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    f.Add("WORK/");
    f.SetCurrent("WORK");
    f.keyboard.assign(row.typed.begin(), row.typed.end());
    EXPECT_EQ(RunOnFake(f, ""), row.exit_code) << ::testing::PrintToString(row.typed);
    EXPECT_EQ(f.out, kBanner + q + row.after_question) << ::testing::PrintToString(row.typed);
  }
}

TEST(Confirm, RefusalTouchesNothingAndNoPromptAsksNothing) {
  FakeServices f;
  f.Add("WORK/A/F1");
  f.SetCurrent("WORK");
  f.keyboard = {"n"};
  EXPECT_EQ(RunOnFake(f, "-v"), 1);
  EXPECT_EQ(f.calls, std::vector<std::string>{});  // not even the directory is read
  EXPECT_TRUE(f.Exists("WORK/A/F1"));

  FakeServices g;
  g.Add("WORK/");
  g.SetCurrent("WORK");
  EXPECT_EQ(RunOnFake(g, "-n -v"), 0);
  EXPECT_EQ(g.out, kBanner + "Starting Directory:\\WORK\r\n\r\n\r\n** Processing Completed **\r\n");
}

TEST(Driver, ARefusedStartWritesWhyAndEndsBeforeTheQuestion) {
  FakeServices f;
  f.Add("WORK/A/");
  f.SetCurrent("WORK");
  f.refusal = "purgdir-os2: refusing to purge the host's root directory /";
  f.keyboard = {"y"};
  EXPECT_EQ(RunOnFake(f, "-v"), 1);
  EXPECT_EQ(f.out, kBanner);
  EXPECT_EQ(f.err, f.refusal + "\n");  // the host's line end
  EXPECT_TRUE(f.Exists("WORK/A/"));
  // Rejected arguments still end the run first.
  FakeServices g;
  g.refusal = "outside";
  EXPECT_EQ(RunOnFake(g, "-x"), 2);
  EXPECT_EQ(g.err, "");
}

TEST(Driver, BreakWritesCaretCAndExitsThree) {
  FakeServices f;
  f.SetCurrent("");
  os2::Program p(f);
  EXPECT_EQ(RunOnFake(p, f, "?"), 0);
  ASSERT_NE(f.break_handler, nullptr);  // installed at start-up
  f.out.clear();
  try {
    f.break_handler();
    FAIL() << "the handler came back";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_EQ(f.err, "^C");
  EXPECT_EQ(f.out, "");
}

// Each operation failing while failures are reported: its line on standard
// output, ERRORINF.$$$ where the run stood, the line on standard error and
// 160 plus the operation's number.
TEST(FailureReport, EachOperationStopsWithItsReportAndErrorFile) {
  const std::string name58(58, 'n');
  // clang-format off
  const struct {
    const char* what;
    std::vector<std::string> tree;
    std::string service, key;
    std::uint16_t code;
    std::string report;
    int exit_code;
    std::string errorinf_at;
    std::string first_line;
  } table[] = {
      {"ChDir", {"WORK/A/"}, "DosChDir", "A", 3,
       "ChDir: A. Dos Error Code 3", 176, "WORK", "0002/0001:0000 00B0"},
      {"RmDir", {"WORK/A/"}, "DosRmDir", "A", 5,
       "RmDir: \\WORK\\A. Dos Error Code 5", 178, "WORK", "0002/0006:0000 00B2"},
      {"GetDir at start", {"WORK/A/"}, "DosQCurDir", "WORK", 111,
       "GetDir: . Dos Error Code 111", 179, "WORK", "0001/0005:0000 00B3"},
      {"GetDir below", {"WORK/A/"}, "DosQCurDir", "A", 111,
       "GetDir: . Dos Error Code 111", 179, "WORK\\A", "0002/0002:0001 00B3"},
      {"ReadFirstEntry", {"WORK/A/"}, "DosFindFirst", "*.*", 3,
       "ReadFirstEntry : *.*. Dos Error Code 3", 180, "WORK", "0003/0001:0000 00B4"},
      {"ReadNextEntry", {"WORK/A/"}, "DosFindNext", "WORK", 31,
       "ReadNextEntry : . Dos Error Code 31", 181, "WORK", "0003/0002:0000 00B5"},
      {"cut at 80", {"WORK/" + name58 + "/"}, "DosRmDir", name58, 5,
       ("RmDir: \\WORK\\" + name58 + ". Dos Error Code 5").substr(0, 80), 178, "WORK",
       "0002/0006:0000 00B2"},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    for (const auto& p : row.tree) f.Add(p);
    f.SetCurrent("WORK");
    f.FailNext(row.service, row.key, row.code);
    EXPECT_EQ(RunOnFake(f, "-n"), row.exit_code) << row.what;
    ASSERT_GE(f.out.size(), row.report.size() + 2) << row.what;
    EXPECT_EQ(f.out.substr(f.out.size() - row.report.size() - 2), row.report + "\r\n") << row.what;
    EXPECT_EQ(f.err, "Runtime Error - ERRORINF.$$$ Created\r\n") << row.what;
    EXPECT_EQ(f.files[row.errorinf_at + "\\ERRORINF.$$$"],
              row.first_line + "\r\nC:\\BIN\\PURGDIR.EXE\r\n\x1A")
        << row.what;
  }
}

TEST(FailureReport, EraseReportsOnlyWhileTheSwitchIsOn) {
  FakeServices f;
  f.Add("WORK/F1", os2::kAttrHidden);
  f.SetCurrent("WORK");
  os2::Program p(f);
  EXPECT_EQ(ExitCodeOf([&] { os2::Erase(p, "F1", 13, {4, 3, 0}); }), 174);
  EXPECT_EQ(f.out, "Erase : F1. Dos Error Code 5\r\n");
  EXPECT_EQ(f.files["WORK\\ERRORINF.$$$"], "0004/0003:0000 00AE\r\nC:\\BIN\\PURGDIR.EXE\r\n\x1A");

  FakeServices g;
  g.Add("WORK/F1", os2::kAttrHidden);
  g.SetCurrent("WORK");
  os2::Program q(g);
  EXPECT_EQ(ExitCodeOf([&] {
              q.ReportFailures = false;
              os2::Erase(q, "F1", 13, {});
              EXPECT_EQ(q.LastError, 5);
              os2::Erase(q, "F9", 13, {});
              EXPECT_EQ(q.LastError, 2);
            }),
            -1);
  EXPECT_EQ(g.out, "");
  EXPECT_TRUE(g.files.empty());
}

TEST(FailureReport, ErrorFileThatCannotBeMadeOrAModuleNameTooLong) {
  FakeServices f;
  f.Add("WORK/A/");
  f.SetCurrent("WORK");
  f.FailNext("DosRmDir", "A", 5);
  f.FailNext("DosOpen", "ERRORINF.$$$", 5);
  EXPECT_EQ(RunOnFake(f, "-n"), 178);
  EXPECT_TRUE(f.files.empty());
  EXPECT_EQ(f.err, "Runtime Error - ERRORINF.$$$ Created\r\n");

  FakeServices g;
  g.Add("WORK/A/");
  g.SetCurrent("WORK");
  g.FailNext("DosRmDir", "A", 5);
  g.module_name = "C:\\" + std::string(61, 'm');  // 64 characters: no room
  EXPECT_EQ(RunOnFake(g, "-n"), 178);
  EXPECT_EQ(g.files["WORK\\ERRORINF.$$$"], "0002/0006:0000 00B2\r\n\r\n\x1A");
}

// An operation that works leaves no error behind from the one before it,
// which the walk relies on when it tests LastError after each step.
TEST(FileOps, EachOperationClearsTheLastErrorWhenItStarts) {
  // clang-format off
  const struct {
    const char* what;
    std::function<void(os2::Program&)> op;
  } table[] = {
      {"Erase", [](os2::Program& p) { os2::Erase(p, "F1", 13, {}); }},
      {"ChDir", [](os2::Program& p) { os2::ChDir(p, "A", 13, {}); }},
      {"RmDir", [](os2::Program& p) { os2::RmDir(p, "\\WORK\\E", 256, {}); }},
      {"GetDir",
       [](os2::Program& p) {
         char path[os2::kPathRoom];
         os2::GetDir(p, 0, path, sizeof path, {});
       }},
      {"ReadFirstEntry", [](os2::Program& p) {
         os2::SearchRecord r;
         os2::ReadFirstEntry(p, "*.*", 4, 0x27, r, {});
       }},
      {"ReadFirstEntry, no match", [](os2::Program& p) {
         os2::SearchRecord r;
         os2::ReadFirstEntry(p, "NONE", 13, 0x27, r, {});
       }},
      {"ReadNextEntry, closed search", [](os2::Program& p) {
         os2::SearchRecord r;
         os2::ReadNextEntry(p, r, {});
       }},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    for (const char* path : {"WORK/A/", "WORK/E/", "WORK/F1"}) f.Add(path);
    f.SetCurrent("WORK");
    os2::Program p(f);
    ExitCodeOf([&] {
      p.ReportFailures = false;
      os2::Erase(p, "NONE", 13, {});
      ASSERT_EQ(p.LastError, os2::kErrorFileNotFound);
      row.op(p);
      EXPECT_EQ(p.LastError, 0) << row.what;
    });
  }
}

TEST(Search, WithoutWildcardsClosesAtOnceAndEmptyMatchIsNoFailure) {
  FakeServices f;
  f.Add("WORK/A/");
  f.Add("WORK/F1");
  f.SetCurrent("WORK");
  os2::Program p(f);
  ExitCodeOf([&] {
    os2::SearchRecord r;
    EXPECT_TRUE(os2::ReadFirstEntry(p, "F1", 13, 0x27, r, {}));
    EXPECT_EQ(r.handle, os2::kClosedSearch);
    EXPECT_STREQ(r.name, "F1");
    EXPECT_FALSE(os2::ReadNextEntry(p, r, {}));
    EXPECT_EQ(p.LastError, 0);
    EXPECT_FALSE(os2::ReadFirstEntry(p, "NONE", 13, 0x27, r, {}));
    EXPECT_EQ(p.LastError, 0);
    EXPECT_TRUE(os2::ReadFirstEntry(p, "*.*", 4, 0x27, r, {}));
    EXPECT_NE(r.handle, os2::kClosedSearch);
    EXPECT_FALSE(os2::ReadNextEntry(p, r, {}));  // runs out: the layer closes it
    EXPECT_EQ(r.handle, os2::kClosedSearch);
    EXPECT_EQ(f.open_searches(), 0);
    // Unreported failure of the next entry: closed, the code kept.
    p.ReportFailures = false;
    EXPECT_TRUE(os2::ReadFirstEntry(p, "*.*", 4, 0x12, r, {}));
    f.FailNext("DosFindNext", "WORK", 31);
    EXPECT_FALSE(os2::ReadNextEntry(p, r, {}));
    EXPECT_EQ(p.LastError, 31);
    EXPECT_EQ(f.open_searches(), 0);
  });
  EXPECT_EQ(f.out, "");
}

// The \WORK example, on a drive that lists entries in creation order.
TEST(Walk, VisitsInOrderAndEndsCompleted) {
  FakeServices f;
  for (const char* p : {"WORK/A/B/F1", "WORK/A/F2", "WORK/D/", "WORK/F3"}) f.Add(p);
  f.SetCurrent("WORK");
  EXPECT_EQ(RunOnFake(f, "-n -v -c"), 0);
  EXPECT_EQ(
      f.out,
      kBanner +
          harness::CrLf({"Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\A",
                         "Searching Directory:\\WORK\\A\\B", "Deleting File      :\\WORK\\A\\B\\F1",
                         "Removing Directory :\\WORK\\A\\B", "Deleting File      :\\WORK\\A\\F2",
                         "Removing Directory :\\WORK\\A", "Searching Directory:\\WORK\\D",
                         "Removing Directory :\\WORK\\D", "Deleting File      :\\WORK\\F3", "",
                         "** Processing Completed **"}));
  EXPECT_EQ(f.Snapshot(), std::vector<std::string>{"WORK/"});
  EXPECT_EQ(f.open_searches(), 0);
}

// The layer is let remove ahead once, right after the run's first file
// went, with the searches the walk goes on with (the current directory's
// search of files, then those of the levels above, nearest first); never
// while the walk writes its lines, nor when the first file will not go.
TEST(Walk, LetsTheLayerRemoveAheadOnceAfterTheFirstFileWent) {
  const struct {
    const char* args;
    std::vector<const char*> tree;
    std::string current;
    std::vector<std::string> expected;  // the calls from the first delete on that are about it
  } cases[] = {
      {"-n",
       {"WORK/E/", "WORK/A/B/F1", "WORK/A/B/F4", "WORK/A/F2", "WORK/D/", "WORK/F3"},
       "WORK",
       {"DosDelete F1", "PurgeAhead \\WORK\\A\\B \\WORK\\A \\WORK", "DosDelete F4",
        "DosDelete F2"}},
      {"-n -c",
       {"WORK/F1", "WORK/F2"},
       "WORK",
       {"DosDelete F1", "PurgeAhead \\WORK", "DosDelete F2"}},
      {"-n -v", {"WORK/A/F1", "WORK/A/F2"}, "WORK", {"DosDelete F1", "DosDelete F2"}},
  };
  for (const auto& c : cases) {
    FakeServices f;
    for (const char* p : c.tree) f.Add(p);
    f.SetCurrent(c.current);
    EXPECT_EQ(RunOnFake(f, c.args), 0) << c.args;
    std::vector<std::string> seen;
    bool from_first = false;
    for (const std::string& call : f.calls) {
      from_first = from_first || call.starts_with("DosDelete");
      if (from_first && (call.starts_with("DosDelete") || call.starts_with("PurgeAhead")))
        seen.push_back(call);
    }
    EXPECT_EQ(seen, c.expected) << c.args;
  }
  // The first file will not go: the run ends there, nothing is removed ahead.
  FakeServices f;
  f.Add("WORK/A/F1", os2::kAttrHidden);
  f.Add("WORK/A/F2");
  f.SetCurrent("WORK");
  EXPECT_EQ(RunOnFake(f, "-n"), 6);
  for (const std::string& call : f.calls) EXPECT_FALSE(call.starts_with("PurgeAhead")) << call;
}

// The end of a run that a failure left incomplete: the report line on
// standard output, the line on standard error, ERRORINF.$$$ in the
// starting directory (and nowhere else) with the failure's call site.
void ExpectReportedAtTheEnd(const FakeServices& f, const std::string& report,
                            const std::string& site, const std::string& what) {
  EXPECT_TRUE(f.out.ends_with("\r\n" + report + "\r\n")) << what << "\n" << f.out;
  EXPECT_EQ(f.out.find("Processing Completed"), std::string::npos) << what;
  EXPECT_EQ(f.err, "Runtime Error - ERRORINF.$$$ Created\r\n") << what;
  EXPECT_EQ(f.files, (std::map<std::string, std::string>{
                         {"WORK\\ERRORINF.$$$", site + "\r\nC:\\BIN\\PURGDIR.EXE\r\n\x1A"}}))
      << what;
}

// Once the first file has been erased, failures are no longer reported when
// they happen: a directory that cannot be entered, taken, read or removed
// stays, the walk goes on with the rest (C still goes), and when it is over
// the failure that left B is reported, with its call site, instead of the
// completion. A directory A with a file comes first so that the switch is
// off when B is reached.
TEST(Walk, AnUnreportedFailureLeavesItsDirectoryAndEndsTheRunWithItsReport) {
  const std::vector<std::string> b_worked = {"Searching Directory:\\WORK\\B",
                                             "Deleting File      :\\WORK\\B\\F3",
                                             "Removing Directory :\\WORK\\B"};
  // clang-format off
  const struct {
    const char* what;
    std::vector<std::string> tree_of_b;
    std::string service, key;
    std::uint16_t code;
    int skip;  // calls of that service that work first
    std::vector<std::string> b_lines;  // what the walk writes for B
    std::vector<std::string> left;
    std::string report;  // "": the run completes
    int exit_code;
    std::string site;
  } table[] = {
      {"cannot enter", {"WORK/B/F3"}, "DosChDir", "B", 5, 0, {},
       {"WORK/", "WORK/B/", "WORK/B/F3"},
       "ChDir: B. Dos Error Code 5", 176, "0002/0001:0000 00B0"},
      {"path too long to take", {"WORK/B/F3"}, "DosQCurDir", "B", 111, 0, {},
       {"WORK/", "WORK/B/", "WORK/B/F3"},
       "GetDir: . Dos Error Code 111", 179, "0002/0002:0001 00B3"},
      // The read of B's subdirectories fails after "."; its file still goes.
      {"cannot read", {"WORK/B/E/", "WORK/B/F3"}, "DosFindNext", "B", 31, 0, b_worked,
       {"WORK/", "WORK/B/", "WORK/B/E/"},
       "ReadNextEntry : . Dos Error Code 31", 181, "0003/0002:0001 00B5"},
      // Once its subdirectories are done, B's path cannot be taken: nothing
      // more is done in it.
      {"path lost when done", {"WORK/B/F3"}, "DosQCurDir", "B", 111, 1,
       {"Searching Directory:\\WORK\\B"},
       {"WORK/", "WORK/B/", "WORK/B/F3"},
       "GetDir: . Dos Error Code 111", 179, "0002/0003:0001 00B3"},
      {"no path for the files", {"WORK/B/F3"}, "DosQCurDir", "B", 111, 2,
       {"Searching Directory:\\WORK\\B", "Removing Directory :\\WORK\\B"},
       {"WORK/", "WORK/B/", "WORK/B/F3"},
       "GetDir: . Dos Error Code 111", 179, "0004/0001:0001 00B3"},
      // The search of B's files fails after the first: F4 stays. (The search
      // of its subdirectories reads on four times: "..", F3, F4, the end.)
      {"files not all read", {"WORK/B/F3", "WORK/B/F4"}, "DosFindNext", "B", 31, 4,
       b_worked,
       {"WORK/", "WORK/B/", "WORK/B/F4"},
       "ReadNextEntry : . Dos Error Code 31", 181, "0004/0004:0001 00B5"},
      {"cannot remove", {"WORK/B/F3"}, "DosRmDir", "B", 5, 0, b_worked,
       {"WORK/", "WORK/B/"},
       "RmDir: \\WORK\\B. Dos Error Code 5", 178, "0002/0006:0000 00B2"},
      {"busy", {"WORK/B/F3"}, "DosRmDir", "B", 16, 0, b_worked,
       {"WORK/", "WORK/B/"},
       "RmDir: \\WORK\\B. Dos Error Code 16", 178, "0002/0006:0000 00B2"},
      // The system says B is gone: nothing is left of it, no failure (the
      // stand-in keeps it, so that the walk is seen to take that word).
      {"gone", {"WORK/B/F3"}, "DosRmDir", "B", 2, 0, b_worked,
       {"WORK/", "WORK/B/"}, "", 0, ""},
      {"gone before it is entered", {"WORK/B/F3"}, "DosChDir", "B", 2, 0, {},
       {"WORK/", "WORK/B/", "WORK/B/F3"}, "", 0, ""},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    f.Add("WORK/A/F1");
    for (const auto& p : row.tree_of_b) f.Add(p);
    f.Add("WORK/C/F2");
    f.SetCurrent("WORK");
    f.FailNext(row.service, row.key, row.code, 1, row.skip);
    EXPECT_EQ(RunOnFake(f, "-n -v"), row.exit_code) << row.what;
    std::vector<std::string> lines = {
        "Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\A",
        "Deleting File      :\\WORK\\A\\F1", "Removing Directory :\\WORK\\A"};
    lines.insert(lines.end(), row.b_lines.begin(), row.b_lines.end());
    for (const char* l : {"Searching Directory:\\WORK\\C", "Deleting File      :\\WORK\\C\\F2",
                          "Removing Directory :\\WORK\\C"})
      lines.push_back(l);
    if (row.report.empty()) {
      lines.insert(lines.end(), {"", "** Processing Completed **"});
      EXPECT_EQ(f.err, "") << row.what;
      EXPECT_TRUE(f.files.empty()) << row.what;
    } else {
      lines.push_back(row.report);
      ExpectReportedAtTheEnd(f, row.report, row.site, row.what);
    }
    EXPECT_EQ(f.out, kBanner + harness::CrLf(lines)) << row.what;
    EXPECT_EQ(f.Snapshot(), row.left) << row.what;
    EXPECT_EQ(f.Current(), "WORK") << row.what;
    EXPECT_EQ(f.open_searches(), 0) << row.what;
  }
}

// A failure FailNext makes: the service, the key, the code.
struct Fault {
  std::string service, key;
  std::uint16_t code;
};

// The drive holds WORK/A/F1, then `tree`, and fails `faults`; the run
// starts in WORK.
void PrepareFailingTree(FakeServices& f, const std::vector<std::string>& tree,
                        const std::vector<Fault>& faults) {
  f.Add("WORK/A/F1");
  for (const auto& p : tree) f.Add(p);
  f.SetCurrent("WORK");
  for (const auto& fault : faults) f.FailNext(fault.service, fault.key, fault.code);
}

// Of several failures the first one that left something behind is
// reported: not one whose directory went after all (X's read fails, but
// X has nothing more and goes), and not a later one; what stays by a rule
// beside a failure does not hide it.
TEST(Walk, TheFirstFailureThatLeftSomethingIsTheOneReported) {
  // clang-format off
  const struct {
    const char* what;
    std::vector<std::string> tree;  // after WORK/A/F1
    std::vector<Fault> faults;
    std::string report;
    int exit_code;
    std::string site;
  } table[] = {
      {"two that left something", {"WORK/B/F3", "WORK/C/F2"},
       {{"DosChDir", "B", 5}, {"DosRmDir", "C", 5}},
       "ChDir: B. Dos Error Code 5", 176, "0002/0001:0000 00B0"},
      {"the one below comes first", {"WORK/P/B/F3", "WORK/C/F2"},
       {{"DosRmDir", "P", 5}, {"DosChDir", "B", 5}},
       "ChDir: B. Dos Error Code 5", 176, "0002/0001:0001 00B0"},
      {"the first left nothing", {"WORK/X/F3", "WORK/C/F2"},
       {{"DosFindNext", "X", 31}, {"DosRmDir", "C", 16}},
       "RmDir: \\WORK\\C. Dos Error Code 16", 178, "0002/0006:0000 00B2"},
      {"beside a dot directory", {"WORK/P/.git/x", "WORK/P/B/F3"},
       {{"DosChDir", "B", 5}},
       "ChDir: B. Dos Error Code 5", 176, "0002/0001:0001 00B0"},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    PrepareFailingTree(f, row.tree, row.faults);
    EXPECT_EQ(RunOnFake(f, "-n"), row.exit_code) << row.what;
    ExpectReportedAtTheEnd(f, row.report, row.site, row.what);
    EXPECT_FALSE(f.Exists("WORK/A/")) << row.what;
  }
}

// The end names what stays through failures: not what failed inside a
// directory that went after all, removed (X's read fails, but X has
// nothing more) or gone (another process took B away, with the S that
// could not be removed in it); what failed in one that stays is named.
TEST(Walk, TheEndNamesNothingThatWentWithItsDirectory) {
  // clang-format off
  const struct {
    const char* what;
    std::vector<std::string> tree;  // after WORK/A/F1
    std::vector<Fault> faults;
    int exit_code;
    std::string named;  // the end's lines on standard error, after the report
  } table[] = {
      {"removed after all", {"WORK/X/F3", "WORK/C/F2"},
       {{"DosFindNext", "X", 31}, {"DosRmDir", "C", 16}},
       178, "purgdir-os2: cannot remove 'C': DosRmDir 16\n"},
      {"gone", {"WORK/B/S/F3", "WORK/C/F2"},
       {{"DosRmDir", "S", 5}, {"DosRmDir", "B", 2}}, 0, ""},
      {"gone, below one that stays", {"WORK/P/B/S/F3", "WORK/C/F2"},
       {{"DosRmDir", "S", 5}, {"DosRmDir", "B", 2}, {"DosRmDir", "C", 16}},
       178, "purgdir-os2: cannot remove 'C': DosRmDir 16\n"},
      {"stays", {"WORK/B/S/F3", "WORK/C/F2"},
       {{"DosRmDir", "S", 5}, {"DosRmDir", "B", 5}},
       178, "purgdir-os2: cannot remove 'S': DosRmDir 5\n"},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    f.names_failures = true;
    PrepareFailingTree(f, row.tree, row.faults);
    EXPECT_EQ(RunOnFake(f, "-n"), row.exit_code) << row.what;
    if (row.exit_code == 0) {
      EXPECT_TRUE(f.out.ends_with("** Processing Completed **\r\n")) << row.what;
      EXPECT_EQ(f.err, "") << row.what;
    } else {
      EXPECT_EQ(f.err, "Runtime Error - ERRORINF.$$$ Created\r\n" + row.named) << row.what;
    }
  }
}

// What stays by a rule, however deep, is no failure: a dot-named directory
// (never entered), a directory with the system attribute (never found), a
// name that the drive's paths cannot hold (never listed), each directory
// above one of these, and the starting directory's own files without -c.
// Everything else goes (T after P) and the run completes. Each row has one
// reason alone for P to stay.
TEST(Walk, WhatStaysByARuleDeepDownEndsCompleted) {
  // clang-format off
  const struct {
    const char* what;
    std::string path;
    std::uint8_t attribute;
    std::vector<std::string> left;  // below WORK/P/
  } table[] = {
      {"dot directory", "WORK/P/Q/.git/x", 0, {"Q/", "Q/.git/", "Q/.git/x"}},
      {"system directory", "WORK/P/Q/S/", os2::kAttrSystem, {"Q/", "Q/S/"}},
      {"':' in a file's name", "WORK/P/Q/a:b", 0, {"Q/", "Q/a:b"}},
      {"'\\' in a directory's name", "WORK/P/Q/c\\d/F6", 0, {"Q/", "Q/c\\d/", "Q/c\\d/F6"}},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    for (const char* p : {"WORK/A/F1", "WORK/P/Q/F4", "WORK/P/F5"}) f.Add(p);
    f.Add(row.path, row.attribute);
    for (const char* p : {"WORK/T/F9", "WORK/OWN"}) f.Add(p);
    f.SetCurrent("WORK");
    EXPECT_EQ(RunOnFake(f, "-n -v"), 0) << row.what;
    EXPECT_TRUE(f.out.ends_with(
        harness::CrLf({"Removing Directory :\\WORK\\P", "Searching Directory:\\WORK\\T",
                       "Deleting File      :\\WORK\\T\\F9", "Removing Directory :\\WORK\\T", "",
                       "** Processing Completed **"})))
        << row.what << "\n"
        << f.out;
    EXPECT_EQ(f.err, "") << row.what;
    EXPECT_TRUE(f.files.empty()) << row.what;
    std::vector<std::string> left = {"WORK/", "WORK/P/"};
    for (const auto& l : row.left) left.push_back("WORK/P/" + l);
    left.push_back("WORK/OWN");
    EXPECT_EQ(f.Snapshot(), left) << row.what;
  }
}

// With -c the starting directory's own files go once the walk is over and
// before the report of the failure that left B.
TEST(Walk, TheStartsOwnFilesGoBeforeTheReport) {
  FakeServices f;
  for (const char* p : {"WORK/A/F1", "WORK/B/F3", "WORK/OWN"}) f.Add(p);
  f.SetCurrent("WORK");
  f.FailNext("DosRmDir", "B", 5);
  EXPECT_EQ(RunOnFake(f, "-n -v -c"), 178);
  EXPECT_TRUE(f.out.ends_with(
      harness::CrLf({"Removing Directory :\\WORK\\B", "Deleting File      :\\WORK\\OWN",
                     "RmDir: \\WORK\\B. Dos Error Code 5"})))
      << f.out;
  ExpectReportedAtTheEnd(f, "RmDir: \\WORK\\B. Dos Error Code 5", "0002/0006:0000 00B2", "-c");
  EXPECT_EQ(f.Snapshot(), (std::vector<std::string>{"WORK/", "WORK/B/"}));
}

TEST(Walk, AWayBackUpThatFailsStopsWithItsReportEvenUnreported) {
  FakeServices f;
  for (const char* p : {"WORK/A/F1", "WORK/C/F2"}) f.Add(p);
  f.SetCurrent("WORK");
  f.FailNext("DosChDir", "..", 5);
  EXPECT_EQ(RunOnFake(f, "-n"), 176);
  EXPECT_EQ(f.out, kBanner + "ChDir: ... Dos Error Code 5\r\n");
  EXPECT_EQ(f.files["WORK\\A\\ERRORINF.$$$"].substr(0, 19), "0002/0005:0001 00B0");
  EXPECT_EQ(f.Snapshot(), (std::vector<std::string>{"WORK/", "WORK/A/", "WORK/C/", "WORK/C/F2"}));
}

TEST(Walk, SkipsSystemAndDotDirectoriesAndStopsAtAFileThatWillNotGo) {
  // A hidden directory is entered; a system one and a dot-named one are
  // not, so their parent cannot be removed: with the switch still on, the
  // RmDir report.
  FakeServices f;
  f.Add("WORK/H/", os2::kAttrHidden);
  f.Add("WORK/P/S/", os2::kAttrSystem);
  f.SetCurrent("WORK");
  EXPECT_EQ(RunOnFake(f, "-n -v"), 178);
  EXPECT_EQ(f.out,
            kBanner + harness::CrLf(
                          {"Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\H",
                           "Removing Directory :\\WORK\\H", "Searching Directory:\\WORK\\P",
                           "Removing Directory :\\WORK\\P", "RmDir: \\WORK\\P. Dos Error Code 5"}));

  FakeServices g;
  g.Add("WORK/.git/");
  g.Add("WORK/.profile");
  g.SetCurrent("WORK");
  EXPECT_EQ(RunOnFake(g, "-n -c"), 0);
  EXPECT_EQ(g.Snapshot(), (std::vector<std::string>{"WORK/", "WORK/.git/"}));

  // Code 6 at the first file that will not go; what went before is gone.
  FakeServices h;
  for (const char* p : {"WORK/A/F1", "WORK/B/F2", "WORK/B/F3", "WORK/C/F4"}) h.Add(p);
  h.Add("WORK/B/F2", 0);
  h.SetCurrent("WORK");
  h.FailNext("DosDelete", "F3", 5);
  EXPECT_EQ(RunOnFake(h, "-n -v"), 6);
  EXPECT_EQ(h.out.substr(h.out.find("Searching Directory:\\WORK\\B")),
            harness::CrLf({"Searching Directory:\\WORK\\B", "Deleting File      :\\WORK\\B\\F2",
                           "Deleting File      :\\WORK\\B\\F3", "",
                           "** Error: SYSTEM or HIDDEN files exist **",
                           "          Please set their attibute to NORMAL before to proceed"}));
  EXPECT_EQ(h.Snapshot(),
            (std::vector<std::string>{"WORK/", "WORK/B/", "WORK/B/F3", "WORK/C/", "WORK/C/F4"}));
}

// The current directory's path holds 63 characters: below "\WORK" a chain
// of D goes 29 levels deep before a level cannot be taken. Once failures
// are no longer reported (A's file went first), the walk backs up from
// there, works on the levels it can take (G goes), leaves the chain
// standing, goes on with Z, and then reports the GetDir failure of the
// 30th level.
TEST(Walk, AChainDeeperThanThePathRoomStaysAndIsReportedWhenTheWalkIsOver) {
  FakeServices f;
  f.Add("WORK/A/F1");
  std::string chain = "WORK";
  for (int i = 0; i < 40; ++i) chain += "/D";
  f.Add(chain + "/F");
  f.Add("WORK/D/D/D/D/D/D/D/D/D/D/G");
  f.Add("WORK/Z/F2");
  f.SetCurrent("WORK");
  EXPECT_EQ(RunOnFake(f, "-n"), 179);
  EXPECT_EQ(f.out, kBanner + "GetDir: . Dos Error Code 111\r\n");
  ExpectReportedAtTheEnd(f, "GetDir: . Dos Error Code 111", "0002/0002:001E 00B3", "chain");
  std::vector<std::string> left = {"WORK/"};
  std::string level = "WORK/";
  for (int i = 0; i < 40; ++i) left.push_back(level += "D/");
  left.push_back(chain + "/F");
  EXPECT_EQ(f.Snapshot(), left);
  EXPECT_EQ(f.Current(), "WORK");
  EXPECT_EQ(f.open_searches(), 0);
}

// Host text shown one character at a time, as the writers do.
std::string Shown(const std::string& host) {
  std::string out;
  for (std::size_t i = 0; i < host.size();) {
    char c = 0;
    i += os2::ShowNext(host.data() + i, host.size() - i, c);
    out += c;
  }
  return out;
}

// Host names and paths show each control character as one '?' wherever
// they go: the progress lines and the failure report on standard output,
// the refusal on standard error (a host path longer than one piece of the
// masked write), and the program's path in ERRORINF.$$$. Line ends (the
// refusal's LF too) and fixed texts stay as they are; so does every byte
// that is no control character.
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
  const std::string dir = "purgdir-os2: the current directory /" + std::string(150, 'x');
  for (const auto& row : table) {
    EXPECT_EQ(Shown(row.host), row.shown) << row.what;
    const std::string name = "n" + row.host;
    const std::string name_shown = "n" + row.shown;

    FakeServices f;
    f.Add("WORK/" + name + "/");
    f.SetCurrent("WORK");
    f.module_name = "C:\\BIN" + row.host + "\\PURGDIR.EXE";
    f.FailNext("DosRmDir", name, 5);
    EXPECT_EQ(RunOnFake(f, "-n -v"), 178) << row.what;
    EXPECT_EQ(f.out,
              kBanner + harness::CrLf({"Starting Directory:\\WORK", "",
                                       "Searching Directory:\\WORK\\" + name_shown,
                                       "Removing Directory :\\WORK\\" + name_shown,
                                       "RmDir: \\WORK\\" + name_shown + ". Dos Error Code 5"}))
        << row.what;
    EXPECT_EQ(f.err, "Runtime Error - ERRORINF.$$$ Created\r\n") << row.what;
    EXPECT_EQ(f.files["WORK\\ERRORINF.$$$"],
              "0002/0006:0000 00B2\r\nC:\\BIN" + row.shown + "\\PURGDIR.EXE\r\n\x1A")
        << row.what;

    FakeServices g;
    g.Add("WORK/");
    g.SetCurrent("WORK");
    g.refusal = dir + row.host + "y lies outside";
    EXPECT_EQ(RunOnFake(g, ""), 1) << row.what;
    EXPECT_EQ(g.out, kBanner) << row.what;
    EXPECT_EQ(g.err, dir + row.shown + "y lies outside\n") << row.what;
  }
}

// A C1 control is one character of a line's 80: it is shown before the
// line is cut, wherever in the line it stands, in a progress line and in
// the failure report alike.
TEST(Shown, AC1ControlCountsAsOneCharacterOfTheEighty) {
  const std::string c1 = "\xc2\x9b";
  // clang-format off
  const struct {
    const char* what;
    std::string name, shown_search, shown_report;
  } table[] = {
      // "Searching Directory:\WORK\" is 26 characters, "RmDir: \WORK\" 13;
      // the current directory holds 63, so a name at most 58 bytes.
      {"first",        c1 + std::string(56, 'n'),
                       "?" + std::string(53, 'n'), "?" + std::string(56, 'n')},
      {"at the cut",   std::string(53, 'n') + c1 + "zz",
                       std::string(53, 'n') + "?", std::string(53, 'n') + "?zz"},
      {"past the cut", std::string(54, 'n') + c1,
                       std::string(54, 'n'), std::string(54, 'n') + "?"},
  };
  // clang-format on
  for (const auto& row : table) {
    FakeServices f;
    f.Add("WORK/" + row.name + "/");
    f.SetCurrent("WORK");
    f.FailNext("DosRmDir", row.name, 5);
    EXPECT_EQ(RunOnFake(f, "-n -v"), 178) << row.what;
    const std::string search = "Searching Directory:\\WORK\\" + row.shown_search;
    const std::string report =
        ("RmDir: \\WORK\\" + row.shown_report + ". Dos Error Code 5").substr(0, 80);
    EXPECT_NE(f.out.find("\r\n" + search + "\r\n"), std::string::npos) << row.what << f.out;
    EXPECT_TRUE(f.out.ends_with("\r\n" + report + "\r\n")) << row.what << f.out;
  }
}

TEST(Walk, RootFilesShowOneBackslash) {
  FakeServices f;
  f.Add("A/F1");
  f.Add("F2");
  f.SetCurrent("");
  EXPECT_EQ(RunOnFake(f, "-n -v -c"), 0);
  EXPECT_EQ(f.out, kBanner + harness::CrLf({"Starting Directory:\\", "", "Searching Directory:\\A",
                                            "Deleting File      :\\A\\F1",
                                            "Removing Directory :\\A", "Deleting File      :\\F2",
                                            "", "** Processing Completed **"}));
}

}  // namespace
