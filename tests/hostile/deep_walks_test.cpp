// Deep walks: a chain that keeps an entry at its bottom, so that every
// directory above it stays, and sibling chains deeper than the search
// readers the DOS layer keeps open, on file systems whose directory offsets
// are indices that shift as entries go (overlayfs, ramfs) and on tmpfs.
//
// The mount cases run in a private mount namespace of the test process
// (ctest runs each case in a process of its own), below the test's own
// temporary directories only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "scene.h"

namespace hostile {
namespace {

bool IsDos(const Edition& e) { return std::string(e.name) == "Dos"; }

// "d/d/.../d/" `depth` levels deep, as Snapshot shows each level.
std::vector<std::string> ChainLevels(const std::string& top, int depth) {
  std::vector<std::string> out;
  std::string at = top;
  for (int i = 0; i < depth; ++i) {
    at += "d/";
    out.push_back(at);
  }
  return out;
}

std::string ChainPath(const std::string& dir, int depth) {
  std::string at = dir;
  for (int i = 0; i < depth; ++i) at += "/d";
  return at;
}

// How often each directory shows a "Searching Directory:" line.
std::map<std::string, int> SearchCounts(const std::string& out) {
  std::map<std::string, int> counts;
  std::istringstream in(out);
  const std::string head = "Searching Directory:";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) == 0) ++counts[line.substr(head.size())];
  return counts;
}

// The immutable flag of a file, set and taken away with chattr.
bool Chattr(const char* flag, const std::string& path) {
  const std::string command = std::string("chattr ") + flag + " '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

constexpr int kChainDepth = 30;

struct KeptCase {
  const char* label;
  const char* name;  // the entry at the bottom of the chain
  bool immutable;
  int left_behind;  // the failure the run ends with; 0: it stays by a rule
};

const KeptCase kKept[] = {
    {"dot name", ".gitignore", false, 0},
    {"name holding a colon", "a:b", false, 0},
    {"immutable file", "LOCKED", true, 5},  // its delete is refused: access denied
};

// Each directory of a chain 30 deep is entered at most twice (its removal
// fails, it is visited once more, and its parent's second visit passes over
// it), with or without a tight descriptor limit; the chain above the kept
// entry is what stays. A walk whose revisits double with every level would
// show 2^30 lines for the bottom directory. An entry kept by a rule leaves
// the run complete; the immutable file is a failure, reported after the
// walk.
TEST(DeepWalk, DosChainWithAKeptEntryAtTheBottom) {
  for (const KeptCase& c : kKept) {
    for (const bool tight : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (tight ? ", ulimit -n 40" : ""));
      Scene s;
      harness::MakeTree(s.work(), {ChainPath("", kChainDepth).substr(1) + "/" + c.name});
      const std::string kept = ChainPath(s.work(), kChainDepth) + "/" + c.name;
      if (c.immutable && !Chattr("+i", kept)) {
        return harness::SkipUnlessRequired(harness::HostNeed::kImmutable,
                                           "chattr +i does not work on " + s.base() +
                                               ": the immutable row needs root and a file "
                                               "system with the flag");
      }
      harness::RunSpec job;
      if (tight) job.max_open_files = 40;
      job.timeout = std::chrono::milliseconds(30000);
      harness::RunResult r = s.Run(kDos, {"-n", "-v", "-t-"}, {}, job);
      if (c.immutable) Chattr("-i", kept);
      EXPECT_EQ(r.exit_code, c.left_behind) << harness::Describe(r) << r.out.substr(0, 2000);
      EXPECT_TRUE(EndsWith(r.out, c.left_behind ? DosLeftBehind(c.left_behind) : kCompleted))
          << r.out.substr(0, 2000);
      // The verbose lines are cut at the screen's width: the deepest
      // directories share one shown path, the others have their own.
      int total = 0;
      for (const auto& [dir, n] : SearchCounts(r.out)) {
        total += n;
        if (dir.size() < 60) {
          EXPECT_LE(n, 2) << dir;
        }
      }
      // Each directory down to the kept entry had both its visits.
      EXPECT_EQ(total, 2 * kChainDepth);
      std::vector<std::string> expected = ChainLevels("", kChainDepth);
      expected.push_back(ChainPath("", kChainDepth).substr(1) + "/" + c.name);
      EXPECT_EQ(Left(s), expected);
      EXPECT_EQ(s.Outside(), Scene::Canaries());
    }
  }
}

// A mount on the starting directory, detached when it goes (before the
// temporary directories are removed).
struct StartMount {
  std::string target;
  ~StartMount() {
    if (!target.empty()) ::umount2(target.c_str(), MNT_DETACH);
  }
};

enum class Fs { kOverlayLower, kOverlayUpper, kRamfs, kTmpfs };

struct FsCase {
  const char* label;
  Fs fs;
};

const FsCase kFileSystems[] = {
    {"overlayfs, the tree in its lower layer", Fs::kOverlayLower},
    {"overlayfs, the tree made through the mount", Fs::kOverlayUpper},
    {"ramfs", Fs::kRamfs},
    {"tmpfs", Fs::kTmpfs},
};

constexpr int kSiblings = 30;
constexpr int kSiblingDepth = 12;  // deeper than the readers the DOS layer keeps open

// 30 sibling chains 12 deep, each with a file at its bottom.
std::vector<std::string> SiblingChains() {
  std::vector<std::string> lines;
  for (int i = 0; i < kSiblings; ++i)
    lines.push_back("C" + std::to_string(i) + ChainPath("", kSiblingDepth) + "/F=x");
  return lines;
}

class DeepWalkOn : public testing::TestWithParam<Edition> {};

// The answered run (DOS: its statistics) on the temporary directory's own
// file system and on each other one as the starting directory's: the same
// output, and nothing left.
TEST_P(DeepWalkOn, SiblingChainsOnEveryFileSystem) {
  const std::string why = harness::EnterPrivateMounts();
  if (!why.empty()) return harness::SkipUnlessRequired(harness::HostNeed::kMounts, why);
  harness::RunSpec job;
  job.stdin_data = IsDos(GetParam()) ? "y\ny\n" : "y\n";
  std::string reference;
  {
    Scene s;
    harness::MakeTree(s.work(), SiblingChains());
    harness::RunResult r = s.Run(GetParam(), {}, {}, job);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out;
    EXPECT_TRUE(Left(s).empty());
    reference = r.out;
  }
  if (IsDos(GetParam())) {
    ASSERT_NE(reference.find("Result if running PURGDIR"), std::string::npos);
  }
  std::string unmountable;
  for (const FsCase& c : kFileSystems) {
    SCOPED_TRACE(c.label);
    Scene s;
    harness::TempDir layers;  // the overlay's lower, upper and work directories
    StartMount m;
    int rc = 0;
    const bool overlay = c.fs == Fs::kOverlayLower || c.fs == Fs::kOverlayUpper;
    if (overlay) {
      for (const char* d : {"L", "U", "W"}) ASSERT_EQ(::mkdir((layers / d).c_str(), 0755), 0);
      if (c.fs == Fs::kOverlayLower) harness::MakeTree(layers / "L", SiblingChains());
      const std::string options = "lowerdir=" + (layers / "L") + ",upperdir=" + (layers / "U") +
                                  ",workdir=" + (layers / "W");
      rc = ::mount("overlay", s.work().c_str(), "overlay", 0, options.c_str());
    } else {
      rc =
          ::mount("none", s.work().c_str(), c.fs == Fs::kRamfs ? "ramfs" : "tmpfs", 0, "mode=0755");
    }
    if (rc != 0) {
      unmountable += std::string(" ") + c.label + " (" + std::strerror(errno) + ")";
      continue;
    }
    m.target = s.work();
    if (c.fs != Fs::kOverlayLower) harness::MakeTree(s.work(), SiblingChains());
    const std::vector<std::string> outside = s.Outside();
    job.user_extras = {s.work()};  // a mount of its own: handed over apart
    harness::RunResult r = s.Run(GetParam(), {}, {}, job);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out;
    EXPECT_EQ(r.out, reference);
    EXPECT_TRUE(Left(s).empty()) << Left(s).size() << " entries left";
    EXPECT_EQ(s.Outside(), outside);
    if (c.fs == Fs::kOverlayLower) {
      // The lower layer is never written: only the merged view loses the tree.
      EXPECT_EQ(harness::Snapshot(layers / "L").size(),
                static_cast<std::size_t>(kSiblings * (kSiblingDepth + 2)));
    }
  }
  if (!unmountable.empty())
    harness::SkipUnlessRequired(harness::HostNeed::kMounts,
                                "cannot mount on this host:" + unmountable);
}

INSTANTIATE_TEST_SUITE_P(Editions, DeepWalkOn, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
