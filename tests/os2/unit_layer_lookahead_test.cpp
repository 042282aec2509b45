// Lookups taken ahead by helper threads for the deletes that follow a
// search: the thread count, a large directory's deletes alike with and
// without helpers, and entries changed after their lookups were taken.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "host/closing_behind.h"
#include "real_layer.h"

namespace os2::layer_test {
namespace {

// Threads of this process now.
int Threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

constexpr std::uint16_t kFileSearch = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

class Lookahead : public RealLayer {
 protected:
  static constexpr int kFiles = 3000;
  static std::string Name(int i) { return "entry-with-a-longish-name-" + std::to_string(i); }
  std::string Dir() { return drive_ / "BIG"; }
  // Plain files, some hidden, system or read-only by their record or mode,
  // links and a few subdirectories.
  void MakeLarge() {
    harness::MakeDir(Dir());
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = Dir() + "/" + Name(i);
      if (i % 97 == 5) {
        ASSERT_EQ(::symlink("../nowhere", path.c_str()), 0);
      } else if (i % 101 == 7) {
        harness::MakeDir(path);
      } else {
        harness::MakeFile(path);
        static const char* const kRecords[] = {"0x2", "0x4", "0x1", "0x20", "0x6"};
        if (i % 7 == 3) {
          const char* r = kRecords[i % 5];
          ASSERT_EQ(::setxattr(path.c_str(), "user.DOSATTRIB", r, std::strlen(r), 0), 0);
        }
        if (i % 11 == 4) {
          ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        }
      }
    }
  }
  void SetUp() override {
    RealLayer::SetUp();
    // ThreadSanitizer's runtime starts a thread of its own with the first
    // thread a process makes: made here, so that it is in every count.
    std::thread([] {}).join();
  }
  LinuxServices& StartWith(unsigned threads) {
    EXPECT_EQ(chdir(Dir().c_str()), 0);
    std::vector<std::string> env = DriveAt(drive_.path());
    env.push_back("PURGDIR_THREADS=" + std::to_string(threads));
    layer_ = std::make_unique<LinuxServices>(kArgv, env);
    return *layer_;
  }
  // The search's order, as one thread alone lists the files (into order_).
  void ReadOrder() {
    StartWith(1);
    std::uint16_t h = kNewSearchHandle;
    FindBuf b;
    for (std::uint16_t rc = layer_->DosFindFirst("*.*", &h, kFileSearch, &b); rc == 0;
         rc = layer_->DosFindNext(h, &b))
      if (b.name[0] != '.') order_.push_back(b.name);
    layer_->DosFindClose(h);
  }
  // The walk's file loop: every file the search returns is deleted right
  // after; `before_rest` runs once `at` entries are done.
  std::map<std::string, int> DeleteAll(std::size_t at = 0, std::function<void()> before_rest = {}) {
    std::map<std::string, int> results;
    std::uint16_t h = kNewSearchHandle;
    FindBuf b;
    std::uint16_t rc = layer_->DosFindFirst("*.*", &h, kFileSearch, &b);
    while (rc == 0) {
      if (b.name[0] != '.') results[b.name] = layer_->DosDelete(b.name);
      if (before_rest && results.size() == at) {
        before_rest();
        before_rest = {};
      }
      rc = layer_->DosFindNext(h, &b);
    }
    EXPECT_EQ(rc, kErrorNoMoreFiles);
    layer_->DosFindClose(h);
    return results;
  }
  std::vector<std::string> order_;  // the search's order, as a search without deletes gives it
  std::vector<std::string> changed_;
};

TEST_F(Lookahead, LargeDirectoryDeletedAlikeWithAndWithoutHelpers) {
  if (!Xattrs()) return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  std::map<std::string, int> results[2];
  for (int run = 0; run < 2; ++run) {
    MakeLarge();
    const int before = Threads();
    const unsigned threads = run == 0 ? 1 : 8;
    StartWith(threads);
    results[run] = DeleteAll();
    // The first thread and the helpers, which leave the closer's share
    // free (the closer, which has nothing to close here, takes no place).
    EXPECT_EQ(Threads(), before + static_cast<int>(threads) - 1 -
                             static_cast<int>(host::ClosingHelpers(threads)))
        << "the helpers looked ahead with PURGDIR_THREADS=" << threads;
    layer_.reset();
    ASSERT_EQ(chdir(drive_.path().c_str()), 0);
    if (run == 0) std::filesystem::rename(Dir(), drive_ / "BIG-1");
  }
  EXPECT_EQ(results[1], results[0]);
  ASSERT_EQ(results[0].size(), static_cast<std::size_t>(kFiles - (kFiles + 100) / 101));
  EXPECT_EQ(results[0][Name(0)], 0);
  EXPECT_EQ(results[0][Name(5)], 0);                    // a link
  EXPECT_EQ(results[0][Name(4)], kErrorAccessDenied);   // no write bits
  EXPECT_EQ(results[0][Name(10)], kErrorAccessDenied);  // hidden
  EXPECT_EQ(results[0][Name(3)], 0);                    // archive only
}

// Files made read-only, hidden or system after the helpers looked them
// up, before the walk reaches them: each delete refuses them, as the rules
// say for what is there when it acts; a file made writable late is erased.
TEST_F(Lookahead, FileChangedAfterItsLookupIsDecidedAsItIsNow) {
  if (!Xattrs()) return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  MakeLarge();
  ReadOrder();
  const int before = Threads();
  StartWith(8);
  const auto change = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the helpers are done
    // The first thread and the helpers, which leave the closer's share free.
    EXPECT_EQ(Threads(), before + 8 - 1 - static_cast<int>(host::ClosingHelpers(8)))
        << "the helpers looked ahead, within the budget";
    // Four plain files a little ahead, and the one read-only file after them.
    std::vector<std::string> plain;
    std::string read_only;
    for (std::size_t i = 1010; i < order_.size() && read_only.empty(); ++i) {
      const std::string path = Dir() + "/" + order_[i];
      struct stat st;
      char rec[8];
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      const bool record = ::getxattr(path.c_str(), "user.DOSATTRIB", rec, sizeof rec) > 0;
      if (S_ISREG(st.st_mode) && !record && (st.st_mode & 0222) && plain.size() < 4)
        plain.push_back(order_[i]);
      else if (S_ISREG(st.st_mode) && !record && !(st.st_mode & 0222) && plain.size() == 4)
        read_only = order_[i];
    }
    ASSERT_EQ(plain.size(), 4u);
    ASSERT_FALSE(read_only.empty());
    const std::string d = Dir() + "/";
    ASSERT_EQ(::chmod((d + plain[0]).c_str(), 0444), 0);
    ASSERT_EQ(::setxattr((d + plain[1]).c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
    ASSERT_EQ(::setxattr((d + plain[2]).c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
    // Replaced by a read-only file of the same name.
    ASSERT_EQ(::unlink((d + plain[3]).c_str()), 0);
    harness::MakeFile(d + plain[3]);
    ASSERT_EQ(::chmod((d + plain[3]).c_str(), 0400), 0);
    ASSERT_EQ(::chmod((d + read_only).c_str(), 0644), 0);
    changed_ = plain;
    changed_.push_back(read_only);
  };
  std::map<std::string, int> results = DeleteAll(1000, change);
  ASSERT_EQ(changed_.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[changed_[i]], kErrorAccessDenied) << changed_[i];
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/" + changed_[i])) << changed_[i];
  }
  EXPECT_EQ(results[changed_[4]], 0);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/" + changed_[4]));
}

// Files given another name in another directory after the helpers looked
// them up (a hard link made from outside), then made read-only, hidden or
// system through that name: the directory's watch hears nothing of
// either, and each delete still refuses them as they are now.
TEST_F(Lookahead, FileChangedThroughANameElsewhereIsDecidedAsItIsNow) {
  if (!Xattrs()) return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  MakeLarge();
  harness::MakeDir(drive_ / "OTHER");
  ReadOrder();
  StartWith(4);
  const auto change = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the helpers are done
    std::vector<std::string> plain;
    for (std::size_t i = 1010; i < order_.size() && plain.size() < 3; ++i) {
      const std::string path = Dir() + "/" + order_[i];
      struct stat st;
      char rec[8];
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      const bool record = ::getxattr(path.c_str(), "user.DOSATTRIB", rec, sizeof rec) > 0;
      if (S_ISREG(st.st_mode) && !record && (st.st_mode & 0222)) plain.push_back(order_[i]);
    }
    ASSERT_EQ(plain.size(), 3u);
    std::vector<std::string> there;
    for (const std::string& name : plain) {
      there.push_back(drive_ / ("OTHER/" + name));
      ASSERT_EQ(::link((Dir() + "/" + name).c_str(), there.back().c_str()), 0);
    }
    ASSERT_EQ(::chmod(there[0].c_str(), 0444), 0);
    ASSERT_EQ(::setxattr(there[1].c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
    ASSERT_EQ(::setxattr(there[2].c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
    changed_ = plain;
  };
  std::map<std::string, int> results = DeleteAll(1000, change);
  ASSERT_EQ(changed_.size(), 3u);
  for (const std::string& name : changed_) {
    EXPECT_EQ(results[name], kErrorAccessDenied) << name;
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/" + name)) << name;
  }
}

}  // namespace
}  // namespace os2::layer_test
