// The random trees that the equivalence test compares runs on: a seed gives
// one tree however often it is built, two copies list alike (the runs on
// them can then be compared byte for byte), the trees hold every kind of
// entry the walk treats apart, and an immutable file never outlives its
// test.
#include "harness/random_tree.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"

namespace harness {
namespace {

// Every directory below `root` with its names in the host's order.
std::vector<std::string> Orders(const std::string& root) {
  std::vector<std::string> out;
  std::vector<std::string> dirs = {""};
  while (!dirs.empty()) {
    const std::string rel = dirs.back();
    dirs.pop_back();
    const std::string path = rel.empty() ? root : root + "/" + rel;
    std::string line = rel + ":";
    for (const std::string& name : ListOrder(path)) {
      line += " " + name;
      struct stat st;
      const std::string r = rel.empty() ? name : rel + "/" + name;
      if (lstat((root + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(r);
    }
    out.push_back(line);
  }
  return out;
}

struct Place {
  TempDir tmp;
  ImmutableGuard guard;  // goes before the TempDir
  explicit Place(const RandomTree& tree) {
    MakeTree(tmp.path(), {"out/canary=out", "out/KEEP/canary=out2", "root/WORK/"});
    BuildRandomTree(tmp / "root/WORK", tmp / "out", tree, guard);
  }
};

TEST(RandomTree, ASeedGivesOneTreeThatListsAlikeInEveryCopy) {
  if (!SupportsUserXattr(TempDir().path()))
    return SkipUnlessRequired(HostNeed::kUserXattrs, "no user xattrs here");
  for (std::uint32_t seed : {1u, 2u, 17u, 4242u}) {
    const RandomTree tree = MakeRandomTree(seed);
    ASSERT_EQ(Describe(tree), Describe(MakeRandomTree(seed))) << seed;
    Place a(tree), b(tree);
    EXPECT_EQ(DetailedSnapshot(a.tmp / "root/WORK"), DetailedSnapshot(b.tmp / "root/WORK"))
        << Describe(tree);
    EXPECT_EQ(Orders(a.tmp / "root/WORK"), Orders(b.tmp / "root/WORK")) << Describe(tree);
  }
  EXPECT_NE(Describe(MakeRandomTree(1)), Describe(MakeRandomTree(2)));
}

// What the comparisons rest on: over a hundred seeds the trees hold each
// kind of entry that some rule treats apart.
TEST(RandomTree, TheTreesHoldEveryKindOfEntry) {
  std::set<std::string> seen;
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    for (const RandomEntry& e : MakeRandomTree(seed).entries) {
      const std::string name = e.rel.substr(e.rel.rfind('/') + 1);
      const bool dir = e.kind == RandomEntry::Kind::Dir;
      if (name[0] == '.') seen.insert(dir ? "dot directory" : "dot file");
      if (name.find(':') != std::string::npos) seen.insert("colon");
      if (name.find('\\') != std::string::npos) seen.insert("backslash");
      if (name.find('\x01') != std::string::npos) seen.insert("control");
      if (!e.dos_attrib.empty()) seen.insert(dir ? "directory record" : "file record");
      if (dir && e.rel.find('/') == std::string::npos && !e.dos_attrib.empty())
        seen.insert("record on a directory of the start");
      if (e.mode == 0444) seen.insert("read-only mode");
      if (e.immutable) seen.insert("immutable");
      if (e.kind == RandomEntry::Kind::Symlink && e.target.find("out/") != std::string::npos)
        seen.insert("link out");
      if (e.kind == RandomEntry::Kind::HardLink) seen.insert("hard link");
      if (e.kind == RandomEntry::Kind::OutsideHardLink) seen.insert("hard link out");
      if (name.rfind("BIG", 0) == 0) seen.insert("large directory");
    }
  }
  EXPECT_EQ(seen,
            (std::set<std::string>{"backslash", "colon", "control", "directory record",
                                   "dot directory", "dot file", "file record", "hard link",
                                   "hard link out", "immutable", "large directory", "link out",
                                   "read-only mode", "record on a directory of the start"}));
}

// An immutable file is made mutable again when its guard goes, whatever the
// test did: the TempDir can then remove it.
TEST(RandomTree, TheGuardGivesImmutableFilesBack) {
  TempDir t;
  if (!SupportsImmutable(t.path()))
    return SkipUnlessRequired(HostNeed::kImmutable, "no immutable flag here");
  RandomTree tree;
  tree.entries.push_back({RandomEntry::Kind::File, "f", "x", "", "", 0, true});
  {
    ImmutableGuard guard;
    BuildRandomTree(t.path(), t.path(), tree, guard);
    EXPECT_NE(unlink((t / "f").c_str()), 0);
  }
  EXPECT_EQ(unlink((t / "f").c_str()), 0);
}

}  // namespace
}  // namespace harness
