// Attributes set on a name of a file that has other names: the real layer
// writes nothing to the file and shows the byte for that name alone, to
// searches, deletes and the wildcard delete.
#include "dos/services/name_attributes.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

const Fcb kAllFiles{{0, '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'}};

void HardLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) throw harness::FixtureError("link " + to);
}

// What a file's other names see of it: its bytes, mode and raw record.
struct Shared {
  std::string content;
  unsigned mode = 0;
  std::string record;
  bool operator==(const Shared&) const = default;
};

Shared SharedOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw harness::FixtureError("stat " + path);
  return {harness::ReadFile(path), static_cast<unsigned>(st.st_mode & 07777),
          harness::GetDosAttrib(path)};
}

void PrintTo(const Shared& s, std::ostream* os) {
  *os << "mode " << std::oct << s.mode << std::dec << ", record \"" << s.record << "\" ("
      << s.record.size() << " bytes), " << s.content.size() << " bytes";
}

int AttributeOf(const std::vector<std::pair<std::string, int>>& listed, const std::string& name) {
  for (const auto& [n, a] : listed)
    if (n == name) return a;
  return -1;  // not listed
}

constexpr std::uint8_t kAll = kHidden | kSystem | kDirectory;

// Each kind of outside file, linked twice into the starting directory: the
// first name's attributes are cleared, the second still shows the file's
// own, and the file outside keeps its mode and record whatever is done to
// either name. Both names then go.
TEST_F(LinuxLayer, ClearingAttributesOfALinkedNameLeavesTheFileAsItIs) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  const struct {
    const char* what;
    unsigned mode;
    std::string record;
    int shown;  // the attribute byte a search shows before anything is set
  } table[] = {
      {"read-only mode", 0444, "", kReadOnly | kArchive},
      {"read-only record", 0644, "0x21", kReadOnly | kArchive},
      {"hidden", 0644, "0x22", kHidden | kArchive},
      {"system", 0600, "0x04", kSystem},
      {"all three, both ways", 0440, "0x27", kReadOnly | kHidden | kSystem | kArchive},
      {"Samba record, version 3", 0644,
       std::string("\0\0\3\0\x11\0\0\0\x66\0\0\0\x26\0\0\0\x12\x34\x56\x78", 20),
       kHidden | kSystem | kArchive},
      {"Samba record, version 1", 0644, std::string("\0\0\1\0\x01\0\0\0\x23\0\0\0", 12),
       kReadOnly | kHidden | kArchive},
  };
  const std::string w = tmp_ / "WORK";
  auto& l = Start();
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    const std::string outside = tmp_ / "OUTSIDE";
    harness::MakeFile(outside, "kept bytes");
    harness::SetDosAttribRaw(outside, row.record);
    harness::Chmod(outside, row.mode);
    const Shared before = SharedOf(outside);
    HardLink(outside, w + "/N");
    HardLink(outside, w + "/M");

    EXPECT_EQ(AttributeOf(List(kAll), "N"), row.shown);
    ASSERT_EQ(l.SetAttributes("N", kArchive), kOk);
    EXPECT_EQ(SharedOf(outside), before);
    auto listed = List(kAll);
    EXPECT_EQ(AttributeOf(listed, "N"), kArchive);
    EXPECT_EQ(AttributeOf(listed, "M"), row.shown);
    EXPECT_EQ(AttributeOf(List(0), "N"), kArchive);  // no longer hidden from a plain search
    if (row.shown & kReadOnly) {
      EXPECT_EQ(l.DeleteFile("M"), kAccessDenied);
    }

    EXPECT_EQ(l.DeleteFile("N"), kOk);
    ASSERT_EQ(l.SetAttributes("M", kArchive), kOk);
    EXPECT_EQ(l.WildcardDelete(kAllFiles), 0x00);  // M is an ordinary file by its byte
    EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{});
    EXPECT_EQ(SharedOf(outside), before);
    harness::Chmod(outside, 0644);
    ASSERT_EQ(::unlink(outside.c_str()), 0);
  }
}

// The byte set for a name is what every look at that name goes by, the
// read-only bit included, while the file itself stays writable and without
// a record.
TEST_F(LinuxLayer, TheByteSetForALinkedNameIsWhatEveryLookSees) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  const std::string w = tmp_ / "WORK";
  harness::MakeFile(tmp_ / "OUTSIDE", "plain");
  HardLink(tmp_ / "OUTSIDE", w + "/N");
  harness::MakeFile(w + "/CFG", "\1\1\1\1");
  HardLink(w + "/CFG", tmp_ / "CFG.OTHER");
  const Shared before = SharedOf(tmp_ / "OUTSIDE");
  auto& l = Start();
  ASSERT_EQ(l.SetAttributes("N", kReadOnly | kHidden), kOk);
  ASSERT_EQ(l.SetAttributes("CFG", kReadOnly), kOk);
  EXPECT_EQ(AttributeOf(List(0), "N"), -1);
  EXPECT_EQ(AttributeOf(List(kAll), "N"), kReadOnly | kHidden);
  EXPECT_EQ(AttributeOf(List(0, SearchDetail::Sizes), "N"), -1);
  EXPECT_EQ(l.WildcardDelete(kAllFiles), 0xFF);
  EXPECT_EQ(l.DeleteFile("N"), kAccessDenied);
  int h = -1;
  EXPECT_EQ(l.Open("CFG", h), kAccessDenied);
  EXPECT_EQ(l.Create("CFG", h), kAccessDenied);
  EXPECT_EQ(SharedOf(tmp_ / "OUTSIDE"), before);

  ASSERT_EQ(l.SetAttributes("N", kArchive), kOk);
  ASSERT_EQ(l.SetAttributes("CFG", kArchive), kOk);
  EXPECT_EQ(l.Open("CFG", h), kOk);
  EXPECT_EQ(l.Close(h), kOk);
  EXPECT_EQ(l.WildcardDelete(kAllFiles), 0x00);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{});
  EXPECT_EQ(SharedOf(tmp_ / "OUTSIDE"), before);
  EXPECT_EQ(harness::ReadFile(tmp_ / "CFG.OTHER"), std::string("\1\1\1\1"));
}

// The byte belongs to one name in one directory, and only while that name
// holds the same file: a name put in its place, or the same file's name in
// another directory, shows its own attributes. A file whose other names
// are gone is written as any file with one name.
TEST_F(LinuxLayer, TheByteBelongsToOneNameOfOneFile) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  const std::string w = tmp_ / "WORK";
  harness::MakeDir(w + "/A");
  harness::MakeDir(w + "/B");
  harness::MakeFile(tmp_ / "OUTSIDE", "outside");
  harness::Chmod(tmp_ / "OUTSIDE", 0444);
  HardLink(tmp_ / "OUTSIDE", w + "/A/X");
  HardLink(tmp_ / "OUTSIDE", w + "/B/X");
  HardLink(tmp_ / "OUTSIDE", w + "/R");
  harness::MakeFile(w + "/PAIR1", "pair");
  harness::SetDosAttrib(w + "/PAIR1", "0x23");
  HardLink(w + "/PAIR1", w + "/PAIR2");
  const Shared before = SharedOf(tmp_ / "OUTSIDE");
  auto& l = Start();

  // By paths from the starting directory, and by name once inside.
  ASSERT_EQ(l.SetAttributes("A\\X", kArchive), kOk);
  EXPECT_EQ(l.DeleteFile("B\\X"), kAccessDenied);
  ASSERT_EQ(l.ChangeDirectory("A"), kOk);
  EXPECT_EQ(AttributeOf(List(kAll), "X"), kArchive);
  ASSERT_EQ(l.ChangeDirectory(".."), kOk);
  ASSERT_EQ(l.ChangeDirectory("B"), kOk);
  EXPECT_EQ(AttributeOf(List(kAll), "X"), kReadOnly | kArchive);
  ASSERT_EQ(l.ChangeDirectory(".."), kOk);
  ASSERT_EQ(l.ChangeDirectory("A"), kOk);
  EXPECT_EQ(l.DeleteFile("X"), kOk);
  ASSERT_EQ(l.ChangeDirectory(".."), kOk);

  // Another read-only file renamed over a name whose byte is kept.
  ASSERT_EQ(l.SetAttributes("R", kArchive), kOk);
  harness::MakeFile(tmp_ / "NEWCOMER", "new");
  harness::Chmod(tmp_ / "NEWCOMER", 0444);
  ASSERT_EQ(::rename((tmp_ / "NEWCOMER").c_str(), (w + "/R").c_str()), 0);
  EXPECT_EQ(AttributeOf(List(kAll), "R"), kReadOnly | kArchive);
  EXPECT_EQ(l.DeleteFile("R"), kAccessDenied);
  EXPECT_EQ(l.WildcardDelete(kAllFiles), 0xFF);

  // Two names inside: the first is only unlinked, the second then is the
  // file's only name and is written as before.
  ASSERT_EQ(l.SetAttributes("PAIR1", kArchive), kOk);
  EXPECT_EQ(harness::GetDosAttrib(w + "/PAIR2"), "0x23");
  ASSERT_EQ(l.DeleteFile("PAIR1"), kOk);
  ASSERT_EQ(l.SetAttributes("PAIR2", kArchive), kOk);
  EXPECT_EQ(harness::GetDosAttrib(w + "/PAIR2"), "0x20");
  ASSERT_EQ(l.DeleteFile("PAIR2"), kOk);

  EXPECT_EQ(harness::Snapshot(w), (std::vector<std::string>{"A/", "B/", "B/X", "R"}));
  EXPECT_EQ(SharedOf(tmp_ / "OUTSIDE"), before);
  EXPECT_EQ(SharedOf(w + "/R").mode, 0444u);
}

// Bytes are kept for a few names at a time. Setting many names before
// deleting any drops the oldest bytes; those names show their file's own
// attributes again (a read-only file is refused), and no file is written.
TEST_F(LinuxLayer, ANameWhoseByteWasDroppedShowsItsFileAgain) {
  const std::string w = tmp_ / "WORK";
  constexpr std::size_t kNames = NameAttributes::kSlots + 3;
  for (std::size_t i = 0; i < kNames; ++i) {
    const std::string outside = tmp_ / ("OUTSIDE" + std::to_string(i));
    harness::MakeFile(outside, std::to_string(i));
    harness::Chmod(outside, 0444);
    HardLink(outside, w + "/N" + std::to_string(i));
  }
  auto& l = Start();
  for (std::size_t i = 0; i < kNames; ++i)
    ASSERT_EQ(l.SetAttributes(("N" + std::to_string(i)).c_str(), kArchive), kOk);
  for (std::size_t i = 0; i < kNames; ++i) {
    const bool dropped = i < kNames - NameAttributes::kSlots;
    EXPECT_EQ(l.DeleteFile(("N" + std::to_string(i)).c_str()), dropped ? kAccessDenied : kOk) << i;
    EXPECT_EQ(SharedOf(tmp_ / ("OUTSIDE" + std::to_string(i))).mode, 0444u) << i;
  }
  EXPECT_EQ(harness::Snapshot(w), (std::vector<std::string>{"N0", "N1", "N2"}));
}

}  // namespace
}  // namespace dos
