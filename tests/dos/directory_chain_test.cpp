// The current directory of the real layer: the way down and up, removing
// the directory just left, and depth under a bounded number of descriptors.
#include "dos/services/directory_chain.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos/services/search_reader.h"
#include "harness/host_needs.h"
#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

TEST_F(LinuxLayer, ChangeAndRemoveDirectoryReachOnlyWhatTheWalkCameThrough) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(tmp_.path(), {"ELSEWHERE/"});
  harness::MakeTree(w, {"A/", "B/F", "LD->../ELSEWHERE", "OTHER/"});
  auto& l = Start();
  EXPECT_EQ(l.ChangeDirectory("LD"), kPathNotFound);  // a link to a directory is no directory
  EXPECT_EQ(l.ChangeDirectory("B/F"), kPathNotFound);
  EXPECT_EQ(l.ChangeDirectory("A"), 0);
  std::string path;
  EXPECT_EQ(l.CurrentDirectory(0, path), 0);
  EXPECT_EQ(path, "WORK\\A");
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\A"), kCurrentDirectory);
  EXPECT_EQ(l.ChangeDirectory(".."), 0);
  // Something else put in A's place after the walk left it stays.
  ASSERT_EQ(::rename((w + "/A").c_str(), (w + "/A2").c_str()), 0);
  ASSERT_EQ(::rename((w + "/OTHER").c_str(), (w + "/A").c_str()), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\A"), kAccessDenied);
  EXPECT_TRUE(harness::Exists(w + "/A"));
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\B"), kAccessDenied);  // not empty
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\A2"), 0);
  EXPECT_EQ(l.RemoveDirectory("D:\\WORK\\A"), kInvalidDrive);
  EXPECT_EQ(harness::Snapshot(w),
            (std::vector<std::string>{"A/", "B/", "B/F", "LD->../ELSEWHERE"}));
}

TEST_F(LinuxLayer, DeepChainsKeepABoundedNumberOfDescriptors) {
  // 300 levels: beyond the descriptor window, and each level with a search
  // still running, as the walk leaves them on its way down.
  const std::string w = tmp_ / "WORK";
  auto& l = Start();
  const int before = harness::OpenDescriptorCount();
  std::vector<SearchRecord> searches(300);
  int peak = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(::mkdir("d", 0755), 0);
    ASSERT_EQ(::mkdir("d/x", 0755), 0);
    SearchRecord& s = searches[static_cast<std::size_t>(i)];
    ASSERT_EQ(l.FindFirst("*.*", 0x10, SearchDetail::Full, s), 0);
    ASSERT_EQ(l.ChangeDirectory("d"), 0);
    peak = std::max(peak, harness::OpenDescriptorCount());
  }
  std::string path;
  ASSERT_EQ(l.CurrentDirectory(0, path), 0);
  EXPECT_EQ(path.size(), 4u + 300 * 2);
  for (int i = 299; i >= 0; --i) {
    ASSERT_EQ(l.ChangeDirectory(".."), 0) << i;
    // Each level's search goes on where it stopped, without repeating.
    SearchRecord& s = searches[static_cast<std::size_t>(i)];
    std::vector<std::string> rest;
    for (Error e = l.FindNext(s); !e; e = l.FindNext(s)) rest.push_back(s.name);
    std::sort(rest.begin(), rest.end());
    const std::vector<std::string> expected =
        i == 0 ? std::vector<std::string>{"..", "d"} : std::vector<std::string>{"..", "d", "x"};
    EXPECT_EQ(rest, expected) << i;
    std::string here;
    ASSERT_EQ(l.CurrentDirectory(0, here), 0);
    EXPECT_EQ(l.RemoveDirectory(("C:\\" + here + "\\d").c_str()), kAccessDenied);  // holds x
  }
  EXPECT_LE(peak - before,
            static_cast<int>(DirectoryChain::kLevelWindow + SearchReaders::kReaders) + 2);
  ASSERT_EQ(l.CurrentDirectory(0, path), 0);
  EXPECT_EQ(path, "WORK");
}

// Under a descriptor limit smaller than the window of open levels, the
// window gives up its shallowest levels: every level is entered, and the
// way back up still finds each one.
TEST_F(LinuxLayer, DeepChainsUnderALimitSmallerThanTheWindow) {
  auto& l = Start();
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(harness::OpenDescriptorCount() + 12);
  ASSERT_LT(tight.rlim_cur, DirectoryChain::kLevelWindow);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  constexpr int kDepth = 100;
  int entered = 0;
  for (; entered < kDepth; ++entered) {
    if (::mkdir("d", 0755) != 0) break;
    if (l.ChangeDirectory("d") != 0) break;
  }
  int climbed = 0;
  while (climbed < entered && l.ChangeDirectory("..") == 0) ++climbed;
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(entered, kDepth);
  EXPECT_EQ(climbed, entered);
  std::string path;
  ASSERT_EQ(l.CurrentDirectory(0, path), 0);
  EXPECT_EQ(path, "WORK");
}

// A bind mount of an outside directory at WORK/M, seen from the layer: an
// empty level whose names reach nothing of the mounted tree, which the
// process never moves into, and whose removal fails as the host says. The
// start itself is a bind mount too, so the start's own mount (not the
// drive root's) is what the levels are compared with: its subdirectory A
// is entered as any.
TEST_F(LinuxLayer, AMountPointIsAnEmptyLevelThatIsNeverRead) {
  if (const std::string why = harness::EnterPrivateMounts(); !why.empty())
    return harness::SkipUnlessRequired(harness::HostNeed::kMounts, why);
  harness::MakeTree(tmp_.path(), {"W/A/F=a", "W/M/", "OUT/plain=x", "OUT/sub/deep=y"});
  // Taken away before the temporary directory is, whatever fails on the way.
  struct Unmount {
    std::vector<std::string> at;
    ~Unmount() {
      for (auto i = at.rbegin(); i != at.rend(); ++i) ::umount2(i->c_str(), MNT_DETACH);
    }
  } unmount;
  for (const auto& [from, to] : {std::pair{"W", "WORK"}, std::pair{"OUT", "WORK/M"}}) {
    ASSERT_EQ(::mount((tmp_ / from).c_str(), (tmp_ / to).c_str(), nullptr, MS_BIND, nullptr), 0);
    unmount.at.push_back(tmp_ / to);
  }
  const std::vector<std::string> outside = harness::Snapshot(tmp_ / "OUT");
  {
    auto& l = Start();
    ASSERT_EQ(l.ChangeDirectory("A"), 0);  // the start's own mount
    EXPECT_EQ(Names(List(0x16)), (std::vector<std::string>{".", "..", "F"}));
    ASSERT_EQ(l.ChangeDirectory(".."), 0);
    ASSERT_EQ(l.ChangeDirectory("M"), 0);
    std::string path;
    ASSERT_EQ(l.CurrentDirectory(0, path), 0);
    EXPECT_EQ(path, "WORK\\M");
    struct stat here, work;
    ASSERT_EQ(::stat(".", &here), 0);
    ASSERT_EQ(::stat((tmp_ / "WORK").c_str(), &work), 0);
    EXPECT_EQ(here.st_ino, work.st_ino) << "the process moved below the mount point";
    for (SearchDetail d : {SearchDetail::Full, SearchDetail::Sizes, SearchDetail::DirectoriesOnly})
      EXPECT_EQ(Names(List(0x16, d)), (std::vector<std::string>{".", ".."}));
    Fcb all;
    for (int i = 1; i <= 11; ++i) all.bytes[i] = '?';
    EXPECT_EQ(l.WildcardDelete(all), 0xFF);
    EXPECT_EQ(l.DeleteFile("plain"), kFileNotFound);
    EXPECT_EQ(l.SetAttributes("plain", kHidden), kFileNotFound);
    EXPECT_EQ(l.RemoveDirectory("sub"), kPathNotFound);
    EXPECT_EQ(l.ChangeDirectory("sub"), kPathNotFound);
    int handle = -1;
    EXPECT_EQ(l.Create("NEW", handle), kPathNotFound);
    EXPECT_EQ(l.Open("plain", handle), kFileNotFound);
    EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\M"), kCurrentDirectory);
    ASSERT_EQ(l.ChangeDirectory(".."), 0);
    EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\M"), kCurrentDirectory);  // EBUSY: a mount point
    ASSERT_EQ(l.ChangeDirectory("A"), 0);                            // the chain is whole again
    ASSERT_EQ(l.ChangeDirectory(".."), 0);
  }
  EXPECT_EQ(harness::Snapshot(tmp_ / "OUT"), outside);
  EXPECT_EQ(harness::GetDosAttrib(tmp_ / "OUT/plain"), "");
}

}  // namespace
}  // namespace dos
