// Directory searches of the real layer: what the mask lists, with which
// attributes, and searches that nest.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

TEST_F(LinuxLayer, SearchesListByTheMaskRules) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"F", "H", "S", "R", "D/", "HD/", "L->F", "a\\b", "c:d", ".dot", "B"});
  harness::SetDosAttrib(w + "/H", "0x02");
  harness::SetDosAttrib(w + "/S", "0x04");
  harness::SetDosAttrib(w + "/HD", "0x12");
  harness::SetDosAttribRaw(w + "/B", std::string("\0\0\3\0\0\0\0\0\0\0\0\0\x22\0\0\0", 16));
  harness::Chmod(w + "/R", 0444);
  Start();
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin() + 2, v.end());  // "." and ".." come first, as listed
    return v;
  };
  EXPECT_EQ(sorted(Names(List(0x10))),
            (std::vector<std::string>{".", "..", ".dot", "D", "F", "L", "R"}));
  EXPECT_EQ(sorted(Names(List(0x3F))),
            (std::vector<std::string>{".", "..", ".dot", "B", "D", "F", "H", "HD", "L", "R", "S"}));
  auto all = List(0x3F);
  std::map<std::string, int> attr(all.begin(), all.end());
  EXPECT_EQ(attr["F"], 0x20);
  EXPECT_EQ(attr["H"], 0x02);
  EXPECT_EQ(attr["S"], 0x04);
  EXPECT_EQ(attr["R"], 0x21);
  EXPECT_EQ(attr["D"], 0x10);
  EXPECT_EQ(attr["HD"], 0x12);
  EXPECT_EQ(attr["L"], 0x20);  // a link is a file entry
  EXPECT_EQ(attr["B"], 0x22);  // Samba's binary record
  std::vector<std::string> files;
  for (const auto& [n, a] : List(0x00)) files.push_back(n);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".dot", "F", "L", "R"}));
  std::vector<std::string> dirs = Names(List(0x10, SearchDetail::DirectoriesOnly));
  EXPECT_EQ(sorted(dirs), (std::vector<std::string>{".", "..", "D"}));
  // The drive root has no "." and "..".
  EXPECT_EQ(layer_->ChangeDirectory(".."), 0);
  EXPECT_EQ(Names(List(0x10)), std::vector<std::string>{"WORK"});
}

TEST_F(LinuxLayer, NestedSearchesKeepTheirOwnPlace) {
  const std::string w = tmp_ / "WORK";
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("D" + std::to_string(i) + "/F" + std::to_string(i));
  harness::MakeTree(w, lines);
  auto& l = Start();
  SearchRecord outer;
  int seen = 0;
  for (Error e = l.FindFirst("*.*", 0x10, SearchDetail::DirectoriesOnly, outer); !e;
       e = l.FindNext(outer)) {
    if (outer.name[0] == '.') continue;
    ++seen;
    ASSERT_EQ(l.ChangeDirectory(outer.name), 0);
    const std::string inner = std::string("F") + (outer.name + 1);
    EXPECT_EQ(Names(List(0x3F)), (std::vector<std::string>{".", "..", inner}));
    ASSERT_EQ(l.ChangeDirectory(".."), 0);
  }
  EXPECT_EQ(seen, 40);
}

// A search that passes over a name it cannot list (one holding '\\' or ':')
// says so, whatever its mask, so that the walk knows the directory holds
// more than it shows; a search of a directory without such a name does not,
// and a new search on the same record starts without the mark.
TEST_F(LinuxLayer, SearchMarksWhatItPassedOverUnlisted) {
  const struct {
    const char* label;
    std::vector<std::string> tree;  // below WORK/D
    bool passed_unlisted;
  } table[] = {
      {"plain names", {"F", "G/", ".dot", "-v"}, false},
      {"a colon name", {"F", "a:b"}, true},
      {"a backslash name", {"x\\y", "G/"}, true},
      {"both, as directories", {"c:d/in", "e\\f/"}, true},
  };
  const struct {
    std::uint8_t mask;
    SearchDetail detail;
  } searches[] = {{0x3F, SearchDetail::Attributes},
                  {0x10, SearchDetail::DirectoriesOnly},
                  {0x00, SearchDetail::Full},
                  {0x3F, SearchDetail::Sizes}};
  const std::string w = tmp_ / "WORK";
  for (std::size_t i = 0; i < std::size(table); ++i) {
    std::vector<std::string> tree;
    for (const std::string& e : table[i].tree) tree.push_back("D" + std::to_string(i) + "/" + e);
    harness::MakeTree(w, tree);
  }
  auto& l = Start();
  for (std::size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(table[i].label);
    ASSERT_EQ(l.ChangeDirectory(("D" + std::to_string(i)).c_str()), 0);
    for (const auto& search : searches) {
      SearchRecord r;
      r.passed_unlisted = true;  // left over from an earlier search
      std::vector<std::string> names;
      for (Error e = l.FindFirst("*.*", search.mask, search.detail, r); !e; e = l.FindNext(r))
        names.push_back(r.name);
      EXPECT_EQ(r.passed_unlisted, table[i].passed_unlisted) << int{search.mask};
      for (const std::string& n : names) EXPECT_EQ(n.find_first_of("\\:"), std::string::npos) << n;
    }
    ASSERT_EQ(l.ChangeDirectory(".."), 0);
  }
}

// A search that loses its reader to newer ones (more levels of running
// searches than the layer keeps readers for) and goes on after entries of
// its directory were removed lists every entry that is left, each once. On
// ramfs, and on other file systems whose directory offsets are indices, a
// search that went back to an offset would pass over as many entries as
// were removed before it.
TEST_F(LinuxLayer, ResumedSearchPassesOverWhatItHadPassedAndNothingElse) {
  constexpr int kSiblings = 20;
  constexpr int kDepth = static_cast<int>(SearchReaders::kReaders) + 2;
  struct Case {
    const char* label;
    const char* fs;  // mounted on C:\WORK; nullptr: the temporary directory's own
  } cases[] = {{"temporary directory", nullptr}, {"ramfs", "ramfs"}, {"tmpfs", "tmpfs"}};
  std::string unmountable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string w = tmp_ / "WORK";
    struct Unmount {
      std::string at;
      ~Unmount() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
      }
    } unmount;
    if (c.fs) {
      std::string why = harness::EnterPrivateMounts();
      if (why.empty() && ::mount("none", w.c_str(), c.fs, 0, "mode=0755") != 0)
        why = std::strerror(errno);
      if (!why.empty()) {
        unmountable += std::string(" ") + c.fs + " (" + why + ")";
        continue;
      }
      unmount.at = w;
    }
    std::string chain;
    for (int i = 0; i < kDepth; ++i) chain += "/d";
    std::vector<std::string> lines;
    for (int i = 0; i < kSiblings; ++i) lines.push_back("S" + std::to_string(i) + chain + "/");
    harness::MakeTree(w, lines);
    auto& l = Start();
    SearchRecord outer;
    std::vector<std::string> seen;
    for (Error e = l.FindFirst("*.*", 0x10, SearchDetail::DirectoriesOnly, outer); !e;
         e = l.FindNext(outer)) {
      if (outer.name[0] == '.') continue;
      seen.push_back(outer.name);
      // One running search per level down the chain takes every reader.
      ASSERT_EQ(l.ChangeDirectory(outer.name), 0);
      std::vector<SearchRecord> inner(kDepth);
      for (SearchRecord& r : inner) {
        Error ie = l.FindFirst("*.*", 0x10, SearchDetail::DirectoriesOnly, r);
        while (!ie && r.name[0] == '.') ie = l.FindNext(r);
        ASSERT_EQ(ie, 0);
        ASSERT_STREQ(r.name, "d");
        ASSERT_EQ(l.ChangeDirectory("d"), 0);
      }
      for (int i = 0; i <= kDepth; ++i) ASSERT_EQ(l.ChangeDirectory(".."), 0);
      std::filesystem::remove_all(w + "/" + seen.back());
    }
    std::vector<std::string> expected;
    for (int i = 0; i < kSiblings; ++i) expected.push_back("S" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    layer_.reset();
    for (const auto& left : std::filesystem::directory_iterator(w))
      std::filesystem::remove_all(left.path());
  }
  if (!unmountable.empty())
    harness::SkipUnlessRequired(harness::HostNeed::kMounts,
                                "cannot mount on this host:" + unmountable);
}

}  // namespace
}  // namespace dos
