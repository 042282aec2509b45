// Branches of the real layer on worker threads, and the wildcard delete
// shared among threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

const Fcb kAllFiles{{0, '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'}};

// A branch walks its subtree on a worker thread with a working directory of
// its own: the first thread's stays where its chain is, so the names it
// reads the records by still reach its own directory; going up from the
// branch's first level fails.
TEST_F(LinuxLayer, BranchOnAWorkerThreadLeavesTheFirstThreadWhereItIs) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"A/B/F1", "A/B/F2", "A/G", "OWN"});
  auto& l = Start();
  ASSERT_EQ(l.ChangeDirectory("A"), kOk);
  std::unique_ptr<DosServices> b = l.Branch();
  ASSERT_NE(b, nullptr);
  std::string branch_path;
  Error up_from_first = kOk;
  std::promise<void> in_b;
  std::promise<void> go_on;
  std::thread worker([&] {
    EXPECT_TRUE(b->EnterWorkerThread());
    EXPECT_EQ(b->ChangeDirectory("B"), kOk);
    EXPECT_EQ(b->CurrentDirectory(0, branch_path), kOk);
    EXPECT_EQ(b->WildcardDelete(kAllFiles), 0x00);
    in_b.set_value();
    go_on.get_future().wait();
    EXPECT_EQ(b->ChangeDirectory(".."), kOk);
    EXPECT_EQ(b->RemoveDirectory("C:\\WORK\\A\\B"), kOk);
    up_from_first = b->ChangeDirectory("..");
    b.reset();
  });
  // The worker stands in B; this thread is still in A.
  in_b.get_future().wait();
  struct stat here;
  struct stat a;
  EXPECT_EQ(::stat(".", &here), 0);
  EXPECT_EQ(::stat((w + "/A").c_str(), &a), 0);
  EXPECT_EQ(here.st_ino, a.st_ino);
  go_on.set_value();
  worker.join();
  EXPECT_EQ(branch_path, "WORK\\A\\B");
  EXPECT_EQ(up_from_first, kPathNotFound);
  EXPECT_EQ(harness::Snapshot(w), (std::vector<std::string>{"A/", "A/G", "OWN"}));
  EXPECT_EQ(l.WildcardDelete(kAllFiles), 0x00);
  ASSERT_EQ(l.ChangeDirectory(".."), kOk);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\A"), kOk);
  EXPECT_EQ(harness::Snapshot(w), (std::vector<std::string>{"OWN"}));
}

// A batch shared among threads takes exactly the ordinary files, as one
// thread would: here enough files for four shares, with records and modes
// that keep some spread through the inode order.
TEST_F(LinuxLayer, SharedWildcardDeleteTakesOrdinaryFilesOnly) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  const std::string w = tmp_ / "WORK";
  std::vector<std::string> kept;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "f" + std::to_string(i);
    const int fd = ::open((w + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    if (i % 997 == 0) {
      harness::Chmod(w + "/" + name, 0444);
      kept.push_back(name);
    } else if (i % 1009 == 0) {
      harness::SetDosAttrib(w + "/" + name, i % 2 ? "0x02" : "0x04");
      kept.push_back(name);
    }
  }
  harness::MakeTree(w, {"D/", ".dot"});
  kept.push_back("D/");
  kept.push_back(".dot");
  std::sort(kept.begin(), kept.end());
  auto& l = Start();
  l.ShareWork(4);
  EXPECT_EQ(l.WildcardDelete(kAllFiles), 0x00);
  EXPECT_EQ(harness::Snapshot(w), kept);
  EXPECT_EQ(l.WildcardDelete(kAllFiles), 0xFF);
}

}  // namespace
}  // namespace dos
