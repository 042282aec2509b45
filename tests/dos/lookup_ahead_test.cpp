// Lookups taken ahead by helper threads: the thread count, and a large
// directory listed and purged alike with and without helpers, also when
// entries change after their lookups were taken.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "host/closing_behind.h"
#include "layer_fixture.h"

namespace dos {
namespace {

constexpr std::uint8_t kAny = kReadOnly | kHidden | kSystem | kDirectory | kArchive;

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

class LookupAhead : public LinuxLayer {
 protected:
  static constexpr int kFiles = 3000;  // far more than one read of the directory holds
  static std::string Name(int i) { return "entry-with-a-longish-name-" + std::to_string(i); }
  // Files with a mix of attributes: records (hidden, system, read-only,
  // archive), no write bits, links, a subdirectory.
  void MakeLarge() {
    const std::string dir = tmp_ / "WORK/BIG";
    harness::MakeDir(dir);
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = dir + "/" + Name(i);
      if (i % 97 == 5) {
        ASSERT_EQ(::symlink("../nowhere", path.c_str()), 0);
        continue;
      }
      if (i % 101 == 7) {
        harness::MakeDir(path);
        continue;
      }
      harness::MakeFile(path);
      static const char* const kRecords[] = {"0x2", "0x4", "0x1", "0x20", "0x6"};
      if (i % 7 == 3) {
        ASSERT_EQ(::setxattr(path.c_str(), "user.DOSATTRIB", kRecords[i % 5],
                             std::strlen(kRecords[i % 5]), 0),
                  0);
      }
      if (i % 11 == 4) {
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
      }
    }
  }
  LinuxServices& StartIn(unsigned threads) {
    Start("WORK", {"PURGDIR_THREADS=" + std::to_string(threads)});
    EXPECT_EQ(layer_->ChangeDirectory("BIG"), kOk);
    return *layer_;
  }
  // A search with helpers, taken well past its first read, so that the
  // rest is being looked up ahead, once the helpers are done: three plain
  // files (neither links nor with attributes) a little ahead of it.
  std::vector<std::string> SearchPastItsFirstRead(SearchRecord& r) {
    StartIn(1);
    const auto order = List(kAny, SearchDetail::Attributes);
    LinuxServices& layer = StartIn(4);
    EXPECT_EQ(layer.FindFirst("*.*", kAny, SearchDetail::Attributes, r), kOk);
    const std::size_t reached = 1500;
    for (std::size_t i = 1; i < reached; ++i) EXPECT_EQ(layer.FindNext(r), kOk);
    EXPECT_EQ(r.name, order[reached - 1].first);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the helpers are done
    std::vector<std::string> plain;
    for (std::size_t i = reached + 10; i < order.size() && plain.size() < 3; ++i)
      if (order[i].second == kArchive &&
          !std::filesystem::is_symlink(tmp_ / ("WORK/BIG/" + order[i].first)))
        plain.push_back(order[i].first);
    return plain;
  }
};

TEST_F(LookupAhead, LargeDirectoryListsTheSameWithAndWithoutHelpers) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  MakeLarge();
  StartIn(1);
  const auto alone = List(kAny, SearchDetail::Attributes);
  ASSERT_EQ(alone.size(), static_cast<std::size_t>(kFiles) + 2);
  // ThreadSanitizer's runtime starts a thread of its own with the first
  // thread a process makes: made here, so that it is in the count before.
  std::thread([] {}).join();
  const int before = Threads();
  StartIn(8);
  const auto helped = List(kAny, SearchDetail::Attributes);
  // The first thread and the helpers, which leave the closer's share free
  // (the closer, which has nothing to close here, takes no place).
  EXPECT_EQ(Threads(), before + 8 - 1 - static_cast<int>(host::ClosingHelpers(8)))
      << "the helpers looked ahead, within the budget";
  EXPECT_EQ(helped, alone);
  // What the list shows is what the host holds: spot checks of each kind.
  std::map<std::string, int> by_name(helped.begin(), helped.end());
  EXPECT_EQ(by_name[Name(3)], kArchive);            // record 0x20
  EXPECT_EQ(by_name[Name(24)], kHidden | kSystem);  // record 0x6
  EXPECT_EQ(by_name[Name(4)], kReadOnly | kArchive);
  EXPECT_EQ(by_name[Name(5)], kArchive);  // a link
  EXPECT_EQ(by_name[Name(7)], kDirectory);
  EXPECT_EQ(by_name[Name(10)], kHidden);  // record 0x2
  EXPECT_EQ(by_name[Name(0)], kArchive);
}

// The walk's loop over a directory's files, as the program runs it: each
// read-only, hidden or system file gets the archive attribute, then every
// entry is deleted. What stays are the directories.
std::vector<std::string> PurgeFiles(LinuxServices& layer) {
  SearchRecord r;
  for (Error e = layer.FindFirst("*.*", kAny, SearchDetail::Attributes, r); !e;
       e = layer.FindNext(r)) {
    if (r.name[0] == '.') continue;
    if (r.attribute & (kReadOnly | kHidden | kSystem)) layer.SetAttributes(r.name, kArchive);
    layer.DeleteFile(r.name);
  }
  std::vector<std::string> left;
  for (Error e = layer.FindFirst("*.*", kAny, SearchDetail::Attributes, r); !e;
       e = layer.FindNext(r))
    left.push_back(r.name);
  return left;
}

TEST_F(LookupAhead, LargeDirectoryPurgedTheSameWithAndWithoutHelpers) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  std::vector<std::string> left[2];
  std::uint8_t turbo[2];
  for (int run = 0; run < 2; ++run) {
    MakeLarge();
    LinuxServices& layer = StartIn(run == 0 ? 1 : 4);
    Fcb all;
    for (int i = 1; i <= 11; ++i) all.bytes[i] = '?';
    turbo[run] = layer.WildcardDelete(all);
    // What the wildcard delete left: every file it had to keep.
    std::vector<std::pair<std::string, int>> kept = List(kAny, SearchDetail::Attributes);
    for (const auto& [name, attribute] : kept)
      if (name[0] != '.') {
        EXPECT_TRUE(attribute & (kReadOnly | kHidden | kSystem | kDirectory)) << name;
      }
    left[run] = PurgeFiles(layer);
    layer_.reset();
    ASSERT_EQ(::chdir((tmp_ / "WORK").c_str()), 0);
    if (run == 0) std::filesystem::rename(tmp_ / "WORK/BIG", tmp_ / "WORK/BIG-1");
  }
  EXPECT_EQ(turbo[0], 0x00);
  EXPECT_EQ(turbo[1], 0x00);
  EXPECT_EQ(left[1], left[0]);
  EXPECT_EQ(left[0].size(), 2u + (kFiles + 100) / 101);  // ".", ".." and the directories
}

// Entries changed after the helpers have looked them up, before the search
// reaches them: the search shows what is there when it gets there.
TEST_F(LookupAhead, EntryChangedAfterItsLookupShowsItsNewAttributes) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  MakeLarge();
  SearchRecord r;
  // Plain files a little ahead, changed in three ways.
  const std::vector<std::string> plain = SearchPastItsFirstRead(r);
  ASSERT_EQ(plain.size(), 3u);
  LinuxServices& layer = *layer_;
  const std::string dir = tmp_ / "WORK/BIG";
  ASSERT_EQ(::chmod((dir + "/" + plain[0]).c_str(), 0444), 0);
  ASSERT_EQ(::setxattr((dir + "/" + plain[1]).c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  ASSERT_EQ(::unlink((dir + "/" + plain[2]).c_str()), 0);
  harness::MakeDir(dir + "/" + plain[2]);
  std::map<std::string, int> seen;
  while (layer.FindNext(r) == kOk) seen[r.name] = r.attribute;
  EXPECT_EQ(seen[plain[0]], kReadOnly | kArchive);
  EXPECT_EQ(seen[plain[1]], kHidden);
  EXPECT_EQ(seen[plain[2]], kDirectory);
  // The search made the decision the rules give for what is there: the
  // read-only file is refused by a delete, not taken.
  EXPECT_EQ(layer.DeleteFile(plain[0].c_str()), kAccessDenied);
}

// Entries given another name in another directory after the helpers looked
// them up (a hard link made from outside), then changed through that name:
// the directory's watch hears nothing of either, and the search still
// shows what is there when it gets there, and the delete refuses what is
// read-only now.
TEST_F(LookupAhead, EntryChangedThroughANameElsewhereShowsItsNewAttributes) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  MakeLarge();
  harness::MakeDir(tmp_ / "OTHER");
  SearchRecord r;
  const std::vector<std::string> plain = SearchPastItsFirstRead(r);
  ASSERT_EQ(plain.size(), 3u);
  LinuxServices& layer = *layer_;
  const struct {
    const char* mode_or_record;  // "0444" a mode, else a record
    int attribute;               // what the search then shows
  } changes[] = {{"0444", kReadOnly | kArchive}, {"0x2", kHidden}, {"0x5", kReadOnly | kSystem}};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string there = tmp_ / ("OTHER/" + plain[i]);
    ASSERT_EQ(::link((tmp_ / ("WORK/BIG/" + plain[i])).c_str(), there.c_str()), 0);
    const std::string change = changes[i].mode_or_record;
    if (change == "0444") {
      ASSERT_EQ(::chmod(there.c_str(), 0444), 0);
    } else {
      ASSERT_EQ(::setxattr(there.c_str(), "user.DOSATTRIB", change.data(), change.size(), 0), 0);
    }
  }
  std::map<std::string, int> seen;
  while (layer.FindNext(r) == kOk) seen[r.name] = r.attribute;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[plain[i]], changes[i].attribute) << plain[i];
  EXPECT_EQ(layer.DeleteFile(plain[0].c_str()), kAccessDenied);
  EXPECT_TRUE(std::filesystem::exists(tmp_ / ("WORK/BIG/" + plain[0])));
}

}  // namespace
}  // namespace dos
