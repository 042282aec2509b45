// Both programs on trees of a size that breaks naive walks: one directory of
// a million entries, and a chain of 10,000 directories (far deeper than
// PATH_MAX) under a limit of 256 open descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene.h"

namespace hostile {
namespace {

class BigTree : public testing::TestWithParam<Edition> {};

// `count` names for one file: hard links cost the disk a directory entry
// each and no inode, which makes the million three times quicker to build,
// and to either program every one is an ordinary file of its own.
// ext4 allows 65,000 links to a file, so each file gets 60,000 names.
void MakeManyFiles(const std::string& dir, int count) {
  harness::MakeDir(dir);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  constexpr int kNamesPerFile = 60000;
  char name[16], base[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "%07d", i);
    if (i % kNamesPerFile == 0) {
      std::memcpy(base, name, sizeof base);
      int f = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(f, 0) << name;
      close(f);
    } else {
      ASSERT_EQ(linkat(fd, base, fd, name, 0), 0) << name;
    }
  }
  close(fd);
}

// A chain of `depth` directories named "d" below `dir`, with a file at the
// bottom.
void MakeChain(const std::string& dir, int depth) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int f = openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  close(f);
  close(fd);
}

// Removes what is left of a chain without a path longer than one step:
// the child is moved up in place of its parent, again and again.
void RemoveChain(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  while (faccessat(fd, "d", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    int d = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    for (const char* leaf : {"bottom", "ERRORINF.$$$"}) unlinkat(d, leaf, 0);
    if (faccessat(d, "d", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
      renameat(d, "d", fd, "up");
      close(d);
      unlinkat(fd, "d", AT_REMOVEDIR);
      renameat(fd, "up", fd, "d");
    } else {
      close(d);
      unlinkat(fd, "d", AT_REMOVEDIR);
    }
  }
  close(fd);
}

TEST_P(BigTree, MillionEntriesInOneDirectory) {
  Scene s;
  MakeManyFiles(s.work() + "/BIG", 1000000);
  harness::RunSpec job;
  job.timeout = std::chrono::milliseconds(500000);
  harness::RunResult r = s.Run(GetParam(), {"-n"}, {}, job);
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
  EXPECT_TRUE(EndsWith(r.out, kCompleted)) << r.out.substr(0, 2000);
  EXPECT_EQ(Left(s), std::vector<std::string>{});
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

// Each file of a directory of 12,000 gets its "Deleting File" line in the
// order the host lists the directory (read here before the run), in both
// editions: neither sorts a large listing (by inode or otherwise). The
// files are files of their own, each its own inode, so that an inode order
// differs from the host's.
TEST_P(BigTree, TwelveThousandFilesGoInTheHostsOrder) {
  Scene s;
  harness::MakeDir(s.work() + "/BIG");
  for (int i = 0; i < 12000; ++i) harness::MakeFile(s.work() + "/BIG/f" + std::to_string(i));
  const std::vector<std::string> host = harness::ListOrder(s.work() + "/BIG");
  const bool dos = std::string(GetParam().name) == "Dos";
  // Turbo mode would delete the DOS files with no line each.
  harness::RunResult r = s.Run(GetParam(), dos ? std::vector<std::string>{"-n", "-v", "-t-"}
                                               : std::vector<std::string>{"-n", "-v"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
  const std::string prefix =
      std::string("Deleting File      :") + (dos ? "C:" : "") + "\\WORK\\BIG\\";
  std::vector<std::string> deleted;
  for (std::size_t at = r.out.find(prefix); at != std::string::npos; at = r.out.find(prefix, at)) {
    at += prefix.size();
    deleted.push_back(r.out.substr(at, r.out.find('\r', at) - at));
  }
  ASSERT_EQ(deleted.size(), host.size());
  EXPECT_TRUE(deleted == host) << "the files went in another order than the host's";
  EXPECT_EQ(Left(s), std::vector<std::string>{});
}

// DOS removes the whole chain. OS/2 stops where its current-directory query
// runs out of room (63 characters below the root), with the GetDir report,
// before it has removed anything.
TEST_P(BigTree, TenThousandLevelsUnderDescriptorLimit) {
  Scene s;
  MakeChain(s.work(), 10000);
  harness::RunSpec job;
  job.max_open_files = 256;
  job.timeout = std::chrono::milliseconds(300000);
  harness::RunResult r = s.Run(GetParam(), {"-n"}, {}, job);
  if (std::string(GetParam().name) == "Dos") {
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out.substr(0, 2000);
    EXPECT_TRUE(EndsWith(r.out, kCompleted));
    EXPECT_FALSE(harness::Exists(s.work() + "/d"));
  } else {
    EXPECT_EQ(r.exit_code, 179) << harness::Describe(r) << r.out.substr(0, 2000);
    EXPECT_TRUE(EndsWith(r.out, "GetDir: . Dos Error Code 111\r\n")) << r.out;
    // "WORK" and 29 levels fill the 63 characters; the 30th cannot be shown.
    std::string deepest = s.work();
    for (int i = 0; i < 30; ++i) deepest += "/d";
    EXPECT_TRUE(harness::Exists(deepest + "/ERRORINF.$$$"));
    EXPECT_TRUE(harness::Exists(deepest + "/d"));
    RemoveChain(s.work());
  }
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

INSTANTIATE_TEST_SUITE_P(Editions, BigTree, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
