// Directory searches of the real layer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "os2/services/search_selection.h"
#include "tests/os2/real_layer.h"

namespace os2::layer_test {
namespace {

TEST_F(RealLayer, SearchSelectsByTheBitsAsked) {
  if (!Xattrs()) return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"F", "FH", "FS", "D/", "DH/", "DS/", "LD->D", ".dot"});
  harness::SetDosAttrib(drive_ / "WORK/FH", "0x22");
  harness::SetDosAttrib(drive_ / "WORK/FS", "0x24");
  harness::SetDosAttrib(drive_ / "WORK/DH", "0x12");
  harness::SetDosAttrib(drive_ / "WORK/DS", "0x14");
  harness::MakeFile(drive_ / "WORK/back\\slash");
  harness::MakeFile(drive_ / "WORK/co:lon");
  using Set = std::set<std::string>;
  const struct {
    std::uint16_t attribute;
    Set expected;
  } table[] = {
      {0x00, {"F", "LD", ".dot"}},
      {0x02, {"F", "FH", "LD", ".dot"}},
      {0x04, {"F", "FS", "LD", ".dot"}},
      {0x10, {".", "..", "F", "D", "LD", ".dot"}},
      {0x12, {".", "..", "F", "FH", "D", "DH", "LD", ".dot"}},
      {0x27, {"F", "FH", "FS", "LD", ".dot"}},
      {0x1012, {".", "..", "D", "DH"}},  // must be a directory
  };
  for (const auto& row : table) {
    std::vector<std::string> got = List("*.*", row.attribute);
    EXPECT_EQ(Set(got.begin(), got.end()), row.expected) << row.attribute;
    EXPECT_EQ(got.size(), row.expected.size()) << row.attribute;
    if (row.attribute & 0x10) {
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[0], ".");
      EXPECT_EQ(got[1], "..");
    }
  }
  // The directory bit is always given; hidden and system where they decide.
  std::uint16_t h;
  os2::FindBuf b;
  ASSERT_EQ(l.DosFindFirst("DH", &h, 0x12, &b), 0);
  EXPECT_EQ(b.attribute, 0x12);
  l.DosFindClose(h);
  ASSERT_EQ(l.DosFindFirst("FS", &h, 0x27, &b), 0);
  EXPECT_EQ(b.attribute & 0x10, 0);
  l.DosFindClose(h);
  EXPECT_EQ(l.DosFindFirst("FS", &h, 0x12, &b), os2::kErrorNoMoreFiles);
  EXPECT_EQ(l.DosFindFirst("NONE", &h, 0x27, &b), os2::kErrorNoMoreFiles);
  std::vector<std::string> fq = List("F?", 0x27);
  EXPECT_EQ(Set(fq.begin(), fq.end()), (Set{"FH", "FS"}));
  EXPECT_EQ(l.DosChDir("back\\slash"), os2::kErrorPathNotFound);
}

// A search says, to its end (the no-more-files result included), whether it
// has passed over an entry for its hidden or system bit or for a name that
// the drive's paths cannot write: such an entry stays, and so does its
// directory. What it leaves out for its kind, or returns (a dot name, a
// hidden directory asked for), is no such entry.
TEST_F(RealLayer, ASearchSaysWhatItPassedOver) {
  if (!Xattrs()) return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"PLAIN/F", "PLAIN/D/", "PLAIN/DH/", "PLAIN/.git/", "SYS/D/",
                                      "SYS/DS/", "SYSF/FS", "HID/FH", "COLON/a:b", "COLON/F"});
  harness::MakeDir(drive_ / "WORK/BACK/c\\d");
  harness::SetDosAttrib(drive_ / "WORK/PLAIN/DH", "0x12");
  harness::SetDosAttrib(drive_ / "WORK/SYS/DS", "0x14");
  harness::SetDosAttrib(drive_ / "WORK/SYSF/FS", "0x24");
  harness::SetDosAttrib(drive_ / "WORK/HID/FH", "0x22");
  // clang-format off
  const struct {
    const char* dir;
    const char* pattern;
    std::uint16_t attribute;
    bool passed_over;
  } table[] = {
      {"PLAIN", "*.*", 0x1012, false},
      {"PLAIN", "*.*", 0x27, false},  // the directories are not asked for
      {"SYS", "*.*", 0x1012, true},
      {"SYS", "*.*", 0x27, false},
      {"SYS", "DS", 0x12, true},      // the one name looked up, not returned
      {"SYSF", "*.*", 0x1012, false},  // a file: not what is asked for
      {"SYSF", "*.*", 0x12, true},
      {"SYSF", "*.*", 0x27, false},
      {"HID", "*.*", 0x00, true},
      {"HID", "*.*", 0x27, false},
      {"COLON", "*.*", 0x1012, true},
      {"COLON", "*.*", 0x27, true},
      {"BACK", "*.*", 0x1012, true},
      {"BACK", "*.*", 0x27, true},
  };
  // clang-format on
  for (const auto& row : table) {
    ASSERT_EQ(l.DosChDir(row.dir), 0) << row.dir;
    std::uint16_t h = os2::kNewSearchHandle;
    os2::FindBuf b;
    b.passed_over = !row.passed_over;  // the result must say
    os2::Error rc = l.DosFindFirst(row.pattern, &h, row.attribute, &b);
    while (rc == 0) rc = l.DosFindNext(h, &b);
    EXPECT_EQ(rc, os2::kErrorNoMoreFiles) << row.dir << " " << row.attribute;
    EXPECT_EQ(b.passed_over, row.passed_over)
        << row.dir << " " << row.pattern << " " << row.attribute;
    ASSERT_EQ(l.DosChDir(".."), 0);
  }
}

// A search goes on in the directory where it began after the run has moved
// down: the records it reads are its own directory's entries', not those of
// the same names where the run now stands.
TEST_F(RealLayer, ASearchReadsTheRecordsOfItsOwnDirectoryAfterTheRunMoves) {
  if (!Xattrs()) return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"IN/", "DH/", "DP/", "IN/DH/", "IN/DP/"});
  harness::SetDosAttrib(drive_ / "WORK/DH", "0x12");
  harness::SetDosAttrib(drive_ / "WORK/IN/DP", "0x12");
  std::uint16_t h = os2::kNewSearchHandle;
  os2::FindBuf b;
  ASSERT_EQ(l.DosFindFirst("*.*", &h, 0x10, &b), 0);
  EXPECT_STREQ(b.name, ".");
  ASSERT_EQ(l.DosChDir("IN"), 0);
  std::set<std::string> rest;
  os2::Error rc;
  while ((rc = l.DosFindNext(h, &b)) == 0) rest.insert(b.name);
  EXPECT_EQ(rc, os2::kErrorNoMoreFiles);
  EXPECT_EQ(rest, (std::set<std::string>{"..", "IN", "DP"}));
  EXPECT_EQ(l.DosFindClose(h), 0);
  EXPECT_EQ(l.DosFindNext(h, &b), os2::kErrorInvalidHandle);
  std::vector<std::string> in = List("*.*", 0x10);
  EXPECT_EQ(std::set<std::string>(in.begin(), in.end()), (std::set<std::string>{".", "..", "DH"}));
}

// Every directory is listed in the host's order, a small one and one of
// 12,000 entries alike (sorting a large one, by inode for instance, would
// change which files go first), every entry once.
TEST_F(RealLayer, EveryDirectoryIsListedInTheHostsOrder) {
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"S/a", "S/b", "S/c", "S/d", "S/e"});
  ASSERT_EQ(l.DosChDir("S"), 0);
  EXPECT_EQ(List("*.*", 0x27), harness::ListOrder(drive_ / "WORK/S"));
  ASSERT_EQ(l.DosChDir(".."), 0);
  for (int i = 0; i < 12000; ++i) harness::MakeFile(drive_ / ("WORK/f" + std::to_string(i)));
  std::vector<std::string> host = harness::ListOrder(drive_ / "WORK");
  std::erase(host, "S");  // a directory, not asked for
  const std::vector<std::string> got = List("*.*", 0x27);
  ASSERT_EQ(got.size(), 12000u);
  EXPECT_TRUE(got == host) << "the listing is not in the host's order";
}

TEST_F(RealLayer, TheDriveRootListsNoDotEntries) {
  LinuxServices& l = StartIn("");
  harness::MakeDir(drive_ / "A");
  EXPECT_EQ(List("*.*", 0x12), std::vector<std::string>{"A"});
  (void)l;
}

// A search asks for a name in the current directory only; the table holds 80
// searches at once, a closed one's place being free again.
TEST_F(RealLayer, SearchRefusesPathsAndHoldsEightySearches) {
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"A/F", "G"});
  std::uint16_t h = os2::kNewSearchHandle;
  os2::FindBuf b;
  for (const char* pattern : {"A/F", "A\\F", "C:G", "..\\WORK"})
    EXPECT_EQ(l.DosFindFirst(pattern, &h, 0x27, &b), os2::kErrorPathNotFound) << pattern;
  EXPECT_EQ(l.DosFindFirst("", &h, 0x27, &b), os2::kErrorFileNotFound);
  std::array<std::uint16_t, 80> handles{};
  for (std::uint16_t& open : handles) ASSERT_EQ(l.DosFindFirst("*", &open, 0x10, &b), 0);
  EXPECT_EQ(std::set<std::uint16_t>(handles.begin(), handles.end()).size(), handles.size());
  EXPECT_EQ(l.DosFindFirst("*", &h, 0x10, &b), os2::kErrorNoMoreSearchHandles);
  ASSERT_EQ(l.DosFindClose(handles[40]), 0);
  EXPECT_EQ(l.DosFindClose(handles[40]), os2::kErrorInvalidHandle);
  ASSERT_EQ(l.DosFindFirst("G", &h, 0x00, &b), 0);  // one name: no second entry
  EXPECT_STREQ(b.name, "G");
  EXPECT_EQ(l.DosFindNext(h, &b), os2::kErrorNoMoreFiles);
  EXPECT_EQ(l.DosFindClose(h), 0);
  for (std::uint16_t open : handles) {
    if (open != handles[40]) {
      EXPECT_EQ(l.DosFindClose(open), 0);
    }
  }
  for (int bad : {0, 81, 0xFFFF}) {
    EXPECT_EQ(l.DosFindNext(static_cast<std::uint16_t>(bad), &b), os2::kErrorInvalidHandle);
    EXPECT_EQ(l.DosFindClose(static_cast<std::uint16_t>(bad)), os2::kErrorInvalidHandle);
  }
}

TEST(SearchSelection, PatternsMatchWithStarAndQuestionMark) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } table[] = {
      {"*", "anything.at.all", true},
      {"*.*", "NODOT", true},  // every name, as the drive's "*.*" is
      {"F?", "FH", true},
      {"F?", "F", false},
      {"F?", "FHX", false},
      {"*.TXT", "A.B.TXT", true},  // the star takes back what it gave
      {"*.TXT", "A.TXT.B", false},
      {"A*B*C", "AxxBxxBxxC", true},
      {"A*B*C", "AxxBxxC.x", false},
      {"*A", "BAA", true},
      {"abc", "ABC", false},  // host names keep their case
      {"a**", "a", true},
      {"?", "AB", false},
  };
  for (const auto& row : table) {
    const auto selection = os2::linux_layer::MakeSelection(row.pattern, 0x16);
    EXPECT_EQ(os2::linux_layer::Listed(selection, row.name, DT_REG), row.matches)
        << row.pattern << " " << row.name;
  }
}

// What the listing alone decides, before anything else is read of an entry.
TEST(SearchSelection, TheListingPassesOverWhatCannotBeReturned) {
  using os2::linux_layer::Listed;
  using os2::linux_layer::MakeSelection;
  const struct {
    std::uint16_t request;
    const char* name;
    unsigned char type;
    bool listed;
  } table[] = {
      {0x16, ".", DT_DIR, false},  // the search makes its own dot entries
      {0x16, "..", DT_DIR, false},
      {0x16, "...", DT_DIR, true},
      {0x16, "back\\slash", DT_REG, false},  // no path of the drive can write these
      {0x16, "co:lon", DT_DIR, false},
      {0x06, "D", DT_DIR, false},  // directories only when asked for
      {0x06, "D", DT_UNKNOWN, true},
      {0x1016, "F", DT_REG, false},  // must be a directory
      {0x1016, "L", DT_LNK, false},
      {0x1016, "U", DT_UNKNOWN, true},  // not known yet: looked at
      {0x1016, "D", DT_DIR, true},
  };
  for (const auto& row : table)
    EXPECT_EQ(Listed(MakeSelection("*.*", row.request), row.name, row.type), row.listed)
        << row.request << " " << row.name;
}

}  // namespace
}  // namespace os2::layer_test
