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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// Whether the tree's row of siblings (R1, R2, ...) holds failures of at
// least two kinds in different siblings: what a wrong order of taking the
// siblings' results would show.
bool RowWithFailuresOfTwoKinds(const RandomTree& tree) {
  const RandomTreeShape shape;
  std::map<std::string, std::set<std::string>> kinds;  // sibling -> failure kinds in it
  for (const RandomEntry& e : tree.entries) {
    const std::string name = e.rel.substr(e.rel.rfind('/') + 1);
    std::string kind;
    if (e.immutable) kind = "immutable";
    if (name == shape.failing_file) kind = "file";
    if (name == shape.failing_directory) kind = "directory";
    // The sibling: the path up to its first name of an R and a digit (no
    // other name of a random tree starts so).
    std::size_t at = e.rel[0] == 'R' ? 0 : e.rel.find("/R");
    if (kind.empty() || at == std::string::npos) continue;
    if (at > 0) ++at;
    kinds[e.rel.substr(0, e.rel.find('/', at))].insert(kind);
  }
  std::set<std::string> all;
  for (const auto& [sibling, found] : kinds) all.insert(found.begin(), found.end());
  return kinds.size() >= 2 && all.size() >= 2;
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
      if (name == RandomTreeShape{}.failing_file) seen.insert("failing file");
      if (dir && name == RandomTreeShape{}.failing_directory) seen.insert("failing directory");
    }
    if (RowWithFailuresOfTwoKinds(MakeRandomTree(seed))) seen.insert("row with two kinds");
  }
  EXPECT_EQ(seen, (std::set<std::string>{
                      "backslash", "colon", "control", "directory record", "dot directory",
                      "dot file", "failing directory", "failing file", "file record", "hard link",
                      "hard link out", "immutable", "large directory", "link out", "read-only mode",
                      "record on a directory of the start", "row with two kinds"}));
}

// The files an OS/2 walk with -c meets, in its order, as far as what stops
// it goes: each directory's subdirectories first (in the host's order;
// never a dot name, a system directory or a path past the 63 characters of
// the current-directory query), then its files (links too; never a name
// holding ':' or '\\'); whether each one stops the walk (no write bit, a
// hidden, system or read-only record, the immutable flag, the failing
// name); and the top directory each one lies below ("" for the start's
// own).
struct WalkedFile {
  std::string rel;
  std::string top;
  int depth = 0;
  std::string stop;  // why it stops the walk, "" when it does not
};

void Os2Walk(const std::string& root, const std::string& rel, const RandomTree& tree,
             std::vector<WalkedFile>& out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  const std::vector<std::string> names = ListOrder(dir);
  const auto below = [&rel](const std::string& name) {
    return rel.empty() ? name : rel + "/" + name;
  };
  for (const std::string& name : names) {
    struct stat st;
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const unsigned bits =
        static_cast<unsigned>(std::strtoul(GetDosAttrib(path).c_str(), nullptr, 16));
    if (name[0] == '.' || name.find_first_of(":\\") != std::string::npos || (bits & 0x4) ||
        ("\\WORK\\" + below(name)).size() > 63)
      continue;
    Os2Walk(root, below(name), tree, out);
  }
  const RandomTreeShape shape;
  for (const std::string& name : names) {
    struct stat st;
    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
        name.find_first_of(":\\") != std::string::npos)
      continue;
    WalkedFile f{below(name), rel.substr(0, rel.find('/')),
                 rel.empty() ? 0 : 1 + static_cast<int>(std::count(rel.begin(), rel.end(), '/')),
                 ""};
    const bool regular = S_ISREG(st.st_mode);
    if (regular && (st.st_mode & 0222) == 0) f.stop = "mode";
    if (regular && RecordStopsOs2(GetDosAttrib(path))) f.stop = "record";
    if (name == shape.failing_file) f.stop = "failing name";
    for (const RandomEntry& e : tree.entries)
      if (e.immutable && e.rel == f.rel) f.stop = "immutable";
    out.push_back(f);
  }
}

// Where the first file that stops an OS/2 walk lies, over 200 seeds:
// about a third of the trees have none; in the others it comes at every
// depth (the start's own files too), in the first subtree walked, a middle
// one and the last, first, early, midway and late in the walk, after a
// large directory, and of every kind. Each directory's order is the host's,
// so the trees are built to be walked.
TEST(RandomTree, FilesThatStopAnOs2WalkLieEverywhereInItsOrder) {
  if (!SupportsUserXattr(TempDir().path()))
    return SkipUnlessRequired(HostNeed::kUserXattrs, "no user xattrs here");
  std::map<std::string, int> seen;
  constexpr int kTrees = 200;
  for (std::uint32_t seed = 1; seed <= kTrees; ++seed) {
    const RandomTree tree = MakeRandomTree(seed);
    const Place place(tree);
    std::vector<WalkedFile> walk;
    Os2Walk(place.tmp / "root/WORK", "", tree, walk);
    const auto stop =
        std::find_if(walk.begin(), walk.end(), [](const WalkedFile& f) { return !f.stop.empty(); });
    if (stop == walk.end()) {
      ++seen["no stop"];
      continue;
    }
    ++seen["a stop"];
    ++seen["stopped by " + stop->stop];
    ++seen["at depth " + std::to_string(std::min(stop->depth, 3)) +
           (stop->depth >= 3 ? " or more" : "")];
    const auto at = stop - walk.begin();
    const auto all = static_cast<long>(walk.size());
    ++seen[at == 0            ? "the first file"
           : at * 3 < all     ? "early"
           : at * 3 < all * 2 ? "midway"
                              : "late"];
    std::vector<std::string> tops;
    for (const WalkedFile& f : walk)
      if (!f.top.empty() && (tops.empty() || tops.back() != f.top)) tops.push_back(f.top);
    if (stop->depth > 0 && tops.size() > 1)
      ++seen[stop->top == tops.front()  ? "in the first subtree"
             : stop->top == tops.back() ? "in the last subtree"
                                        : "in a middle subtree"];
    if (std::any_of(walk.begin(), stop,
                    [](const WalkedFile& f) { return f.rel.find("BIG") != std::string::npos; }))
      ++seen["after a large directory"];
  }
  std::string tally;
  std::set<std::string> kinds;
  for (const auto& [what, n] : seen) {
    tally += "  " + std::to_string(n) + " " + what + "\n";
    kinds.insert(what);
  }
  EXPECT_EQ(kinds,
            (std::set<std::string>{
                "a stop", "after a large directory", "at depth 0", "at depth 1", "at depth 2",
                "at depth 3 or more", "early", "in a middle subtree", "in the first subtree",
                "in the last subtree", "late", "midway", "no stop", "stopped by failing name",
                "stopped by immutable", "stopped by mode", "stopped by record", "the first file"}))
      << tally;
  // A fair share of the trees has no stop, as most real trees, and most
  // of the others stop past their first file.
  EXPECT_GT(seen["no stop"] * 4, kTrees) << tally;
  EXPECT_GT(seen["a stop"] * 2, kTrees) << tally;
  EXPECT_GT((seen["early"] + seen["midway"] + seen["late"]) * 2, seen["a stop"]) << tally;
  std::printf("OS/2 walks of %d trees:\n%s", kTrees, tally.c_str());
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
