// The models on the small trees whose lines the rules spell out, so that a
// disagreement with a program on a random tree is a fault of the program,
// not of the model.
#include <gtest/gtest.h>

#include "dos_walk_model.h"
#include "os2_walk_model.h"

namespace model {
namespace {

// A tree in memory from lines in listing order: "A/" a directory, "A/F" a
// file, "A/H/ 0x2" with a record.
Tree Make(const std::vector<std::string>& lines) {
  Tree t;
  Entry top;
  top.kind = Kind::Dir;
  top.mode = 0755;
  t.Add(-1, top);
  std::map<std::string, int> index{{"", 0}};
  for (std::string line : lines) {
    std::string record;
    if (const auto blank = line.find(' '); blank != std::string::npos) {
      record = line.substr(blank + 1);
      line.resize(blank);
    }
    Entry e;
    e.kind = line.back() == '/' ? Kind::Dir : Kind::File;
    if (e.kind == Kind::Dir) {
      line.pop_back();
      e.mode = 0755;
    }
    const auto slash = line.rfind('/');
    e.name = slash == std::string::npos ? line : line.substr(slash + 1);
    e.record = record;
    const unsigned bits = RecordBits(record);
    e.read_only = bits & 1;
    e.hidden = bits & 2;
    e.system = bits & 4;
    e.hidden_at_start = e.hidden || e.system;
    index[line] = t.Add(index.at(slash == std::string::npos ? "" : line.substr(0, slash)), e);
  }
  return t;
}

std::vector<std::string> Walk(std::vector<std::string> lines, std::size_t from) {
  return {lines.begin() + static_cast<long>(from), lines.end()};
}

// C:\WORK listing A (B with F1, and F2) before the empty D.
TEST(DosModel, WalksTheDocumentedTreeWithTurboOffAndOn) {
  const std::vector<std::string> tree = {"A/", "A/B/", "A/B/F1", "A/F2", "D/"};
  Tree off = Make(tree);
  const DosOutcome o = DosModel(off, {false, false, false, "", 0, ""});
  EXPECT_EQ(o.lines,
            (std::vector<std::string>{
                "Starting Directory:C:\\WORK", "", "Searching Directory:C:\\WORK\\A",
                "Searching Directory:C:\\WORK\\A\\B", "Deleting File      :C:\\WORK\\A\\B\\F1",
                "Removing Directory :C:\\WORK\\A\\B", "Deleting File      :C:\\WORK\\A\\F2",
                "Removing Directory :C:\\WORK\\A", "Searching Directory:C:\\WORK\\D",
                "Removing Directory :C:\\WORK\\D", "", "** Processing Completed **"}));
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(off.Left(), std::vector<std::string>{});

  Tree on = Make(tree);
  const DosOutcome t = DosModel(on, {true, false, false, "", 0, ""});
  EXPECT_EQ(Walk(t.lines, 4),
            (std::vector<std::string>{
                "Searching Directory:C:\\WORK\\A", "Searching Directory:C:\\WORK\\A\\B",
                "Removing Directory :C:\\WORK\\A\\B", "Removing Directory :C:\\WORK\\A",
                "Searching Directory:C:\\WORK\\D", "Turbo for nothing!",
                "Removing Directory :C:\\WORK\\D", "", "** Processing Completed **"}));
}

// A hidden subdirectory H of A: not seen at first, its attributes cleared
// by A's file loop, found on A's second visit and removed.
TEST(DosModel, RemovesAHiddenSubdirectoryOnTheSecondVisit) {
  Tree t = Make({"A/", "A/H/ 0x2", "A/H/F"});
  const DosOutcome o = DosModel(t, {false, false, false, "", 0, ""});
  EXPECT_EQ(Walk(o.lines, 2),
            (std::vector<std::string>{
                "Searching Directory:C:\\WORK\\A", "Deleting File      :C:\\WORK\\A\\H",
                "Removing Directory :C:\\WORK\\A", "Searching Directory:C:\\WORK\\A",
                "Searching Directory:C:\\WORK\\A\\H", "Deleting File      :C:\\WORK\\A\\H\\F",
                "Removing Directory :C:\\WORK\\A\\H", "Removing Directory :C:\\WORK\\A", "",
                "** Processing Completed **"}));
  EXPECT_EQ(t.Left(), std::vector<std::string>{});
}

// The start's hidden subdirectory stays; with -c it loses the attribute.
// A dot-named directory keeps its parent after two visits. Both are kept
// by a rule: the run completes, and the report gives each rule's reason to
// what it keeps, the start's subdirectory keeping its own though -c
// cleared the attribute.
TEST(DosModel, WhatARuleKeepsStaysAndTheRunCompletes) {
  Tree t = Make({"S/ 0x4", "S/F", "P/", "P/.git/", "OWN"});
  const DosOutcome o = DosModel(t, {false, true, false, "", 0, ""});
  EXPECT_EQ(Walk(o.lines, 2),
            (std::vector<std::string>{
                "Searching Directory:C:\\WORK\\P", "Removing Directory :C:\\WORK\\P",
                "Searching Directory:C:\\WORK\\P", "Removing Directory :C:\\WORK\\P",
                "Deleting File      :C:\\WORK\\S", "Deleting File      :C:\\WORK\\P",
                "Deleting File      :C:\\WORK\\OWN", "", "** Processing Completed **"}));
  EXPECT_EQ(t.Left(), (std::vector<std::string>{"P/", "P/.git/", "S/", "S/F"}));
  EXPECT_EQ(t.LeftAttributes(),
            (std::vector<std::string>{"P - 755", "P/.git - 755", "S 0x20 755", "S/F - 644"}));
  EXPECT_EQ(o.reasons, (std::map<std::string, std::string>{{"P", "holds-kept"},
                                                           {"P/.git", "dot-name"},
                                                           {"S", "start-subdirectory"},
                                                           {"S/F", "start-subdirectory"}}));
}

// A removal that fails for a reason of its own: two visits, then the
// runtime error of the check point after the walk; the report gives the
// failure, and the own file and dot name their rules.
TEST(DosModel, AFailedRemovalEndsWithItsRuntimeError) {
  Tree t = Make({"A/", ".B/", ".B/F", "OWN"});
  const DosOutcome o = DosModel(t, {false, false, false, "A", 162, ""});
  EXPECT_EQ(Walk(o.lines, 2),
            (std::vector<std::string>{
                "Searching Directory:C:\\WORK\\A", "Removing Directory :C:\\WORK\\A",
                "Searching Directory:C:\\WORK\\A", "Removing Directory :C:\\WORK\\A",
                "Runtime error 162 at 0010:0001."}));
  EXPECT_EQ(o.exit_code, 162);
  EXPECT_EQ(
      o.reasons,
      (std::map<std::string, std::string>{
          {".B", "dot-name"}, {".B/F", "dot-name"}, {"A", "failed:EIO:162"}, {"OWN", "own-file"}}));
}

// \WORK listing A (B with F1, and F2) before the empty D, with -c and an
// own file.
TEST(Os2Model, WalksTheDocumentedTree) {
  Tree t = Make({"A/", "A/B/", "A/B/F1", "A/F2", "D/", "OWN"});
  const Os2Outcome o = Os2Model(t, {true, "", 0, ""});
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\A",
                         "Searching Directory:\\WORK\\A\\B", "Deleting File      :\\WORK\\A\\B\\F1",
                         "Removing Directory :\\WORK\\A\\B", "Deleting File      :\\WORK\\A\\F2",
                         "Removing Directory :\\WORK\\A", "Searching Directory:\\WORK\\D",
                         "Removing Directory :\\WORK\\D", "Deleting File      :\\WORK\\OWN", "",
                         "** Processing Completed **"}));
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(t.Left(), std::vector<std::string>{});
}

// Before the first erase a directory that cannot go is reported at once;
// after it, what a rule keeps is no failure, and a failure of its own is
// reported when the walk is over, in the starting directory.
TEST(Os2Model, FailuresAreReportedAtOnceOrWhenTheWalkIsOver) {
  Tree early = Make({"P/", "P/.keep/"});
  const Os2Outcome e = Os2Model(early, {false, "", 0, ""});
  EXPECT_EQ(Walk(e.lines, 2), (std::vector<std::string>{"Searching Directory:\\WORK\\P",
                                                        "Removing Directory :\\WORK\\P",
                                                        "RmDir: \\WORK\\P. Dos Error Code 5"}));
  EXPECT_EQ(e.exit_code, 178);
  EXPECT_EQ(e.errorinf_dir, 0);
  EXPECT_EQ(e.reasons,
            (std::map<std::string, std::string>{
                {"ERRORINF.$$$", "own-file"}, {"P", "holds-kept"}, {"P/.keep", "dot-name"}}));

  Tree late = Make({"A/", "A/F", "K/", "K/.keep/", "X/", "Y/ 0x4"});
  const Os2Outcome l = Os2Model(late, {false, "X", 31, ""});
  EXPECT_EQ(Walk(l.lines, 2),
            (std::vector<std::string>{
                "Searching Directory:\\WORK\\A", "Deleting File      :\\WORK\\A\\F",
                "Removing Directory :\\WORK\\A", "Searching Directory:\\WORK\\K",
                "Removing Directory :\\WORK\\K", "Searching Directory:\\WORK\\X",
                "Removing Directory :\\WORK\\X", "RmDir: \\WORK\\X. Dos Error Code 31"}));
  EXPECT_EQ(l.exit_code, 178);
  EXPECT_EQ(l.err, "Runtime Error - ERRORINF.$$$ Created\r\n");
  EXPECT_EQ(late.Left(), (std::vector<std::string>{"K/", "K/.keep/", "X/", "Y/"}));
  EXPECT_EQ(l.reasons, (std::map<std::string, std::string>{{"ERRORINF.$$$", "own-file"},
                                                           {"K", "holds-kept"},
                                                           {"K/.keep", "dot-name"},
                                                           {"X", "failed:EIO:31"},
                                                           {"Y", "system-directory"}}));
}

// A refused erase stops the walk (code 6): the refused file has its
// failure and the directories above it hold it; what the walk had not come
// to yet is not reached, but a system directory there is kept by its rule,
// and so is all it holds. A path too long for the query is a failure of
// the directory, and what lies below it was not reached.
TEST(Os2Model, TheReportTellsAStoppedWalkFromWhatARuleKeeps) {
  Tree stopped = Make({"A/", "A/H 0x2", "A/G", "B/", "B/F", "S/ 0x4", "S/F", "OWN"});
  const Os2Outcome o = Os2Model(stopped, {true, "", 0, ""});
  EXPECT_EQ(o.exit_code, 6);
  EXPECT_EQ(o.reasons, (std::map<std::string, std::string>{{"A", "holds-kept"},
                                                           {"A/G", "not-reached"},
                                                           {"A/H", "failed:EACCES:5"},
                                                           {"B", "not-reached"},
                                                           {"B/F", "not-reached"},
                                                           {"OWN", "not-reached"},
                                                           {"S", "system-directory"},
                                                           {"S/F", "system-directory"}}));

  const std::string deep(59, 'D');
  Tree too_long = Make({"A/", "A/F", deep + "/", deep + "/F", deep + "/.x/"});
  const Os2Outcome l = Os2Model(too_long, {false, "", 0, ""});
  EXPECT_EQ(l.exit_code, 179);
  EXPECT_EQ(l.reasons, (std::map<std::string, std::string>{{"ERRORINF.$$$", "own-file"},
                                                           {deep, "failed:ENAMETOOLONG:111"},
                                                           {deep + "/.x", "dot-name"},
                                                           {deep + "/F", "not-reached"}}));
}

}  // namespace
}  // namespace model
