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

#include "scene.h"

namespace hostile {
namespace {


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
};

const KeptCase kKept[] = {
    {"dot name", ".gitignore", false},
    {"name holding a colon", "a:b", false},
    {"immutable file", "LOCKED", true},
};

// Each directory of a chain 30 deep is entered at most twice (its removal
// fails, it is visited once more, and its parent's second visit passes over
// it), with or without a tight descriptor limit; the chain above the kept
// entry is what stays. A walk whose revisits double with every level would
// show 2^30 lines for the bottom directory.
TEST(DeepWalk, DosChainWithAKeptEntryAtTheBottom) {
  for (const KeptCase& c : kKept) {
    for (const bool tight : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (tight ? ", ulimit -n 40" : ""));
      Scene s;
      harness::MakeTree(s.work(), {ChainPath("", kChainDepth).substr(1) + "/" + c.name});
      const std::string kept = ChainPath(s.work(), kChainDepth) + "/" + c.name;
      if (c.immutable && !Chattr("+i", kept)) {
        GTEST_SKIP() << "chattr +i does not work on " << s.base()
                     << ": the immutable row needs root and a file system with the flag";
      }
      harness::RunSpec job;
      if (tight) job.max_open_files = 40;
      job.timeout = std::chrono::milliseconds(30000);
      harness::RunResult r = s.Run(kDos, {"-n", "-v", "-t-"}, {}, job);
      if (c.immutable) Chattr("-i", kept);
      EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out.substr(0, 2000);
      EXPECT_TRUE(EndsWith(r.out, kCompleted)) << r.out.substr(0, 2000);
      // The verbose lines are cut at the screen's width: the deepest
      // directories share one shown path, the others have their own.
      int total = 0;
      for (const auto& [dir, n] : SearchCounts(r.out)) {
        total += n;
        if (dir.size() < 60) {
          EXPECT_LE(n, 2) << dir;
        }
      }
      EXPECT_LE(total, 2 * kChainDepth);
      std::vector<std::string> expected = ChainLevels("", kChainDepth);
      expected.push_back(ChainPath("", kChainDepth).substr(1) + "/" + c.name);
      EXPECT_EQ(Left(s), expected);
      EXPECT_EQ(s.Outside(), Scene::Canaries());
    }
  }
}

}  // namespace
}  // namespace hostile
