// The removal ahead of the walk: the walk's steps are made through the
// real layer up to its first erase, then the layer removes ahead; what
// comes after the first entry that could end the run stays, what the walk
// leaves stays, and the searches go on past what went.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "real_layer.h"

namespace os2::layer_test {
namespace {

constexpr std::uint16_t kFileSearch = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
constexpr std::uint16_t kSubdirectorySearch = (kAttrDirectory << 8) | kAttrDirectory | kAttrHidden;

// The open searches of a walk that has just erased its first file.
struct WalkPoint {
  std::uint16_t files = 0;           // the current directory's search of files
  std::vector<std::uint16_t> above;  // of subdirectories, nearest first
  std::string first_file;
  std::vector<std::string> entered;  // the directories it came down, from the start
};

class RemovalAhead : public RealLayer {
 protected:
  void SetUp() override {
    RealLayer::SetUp();
    std::thread([] {}).join();  // ThreadSanitizer's own thread, first
  }
  LinuxServices& StartWith(const std::string& start, unsigned threads) {
    harness::MakeDir(drive_ / start);
    EXPECT_EQ(chdir((drive_ / start).c_str()), 0);
    std::vector<std::string> env = DriveAt(drive_.path());
    env.push_back("PURGDIR_THREADS=" + std::to_string(threads));
    layer_ = std::make_unique<LinuxServices>(kArgv, env);
    return *layer_;
  }
  // Goes down as the walk does, into the first subdirectory that counts at
  // each level and whose path the current directory's query holds, to the
  // first directory without one, and erases its first file there.
  WalkPoint DownToTheFirstErase() {
    WalkPoint w;
    for (;;) {
      std::uint16_t h = kNewSearchHandle;
      FindBuf b;
      char path[kCurDirRoom];
      std::uint16_t rc = layer_->DosFindFirst("*.*", &h, kSubdirectorySearch, &b);
      for (; rc == 0; rc = layer_->DosFindNext(h, &b)) {
        if (b.name[0] == '.') continue;
        EXPECT_EQ(layer_->DosChDir(b.name), 0) << b.name;
        if (layer_->DosQCurDir(0, path, sizeof path) == 0) break;
        EXPECT_EQ(layer_->DosChDir(".."), 0);  // too deep: the walk leaves it
      }
      if (rc != 0) break;
      w.above.push_back(h);
      w.entered.resize(w.entered.size() + 1);
      w.entered.back() = b.name;
    }
    std::reverse(w.above.begin(), w.above.end());  // nearest first
    FindBuf b;
    w.files = kNewSearchHandle;
    EXPECT_EQ(layer_->DosFindFirst("*.*", &w.files, kFileSearch, &b), 0);
    w.first_file = b.name;
    EXPECT_EQ(layer_->DosDelete(b.name), 0);
    return w;
  }
  void RemoveAhead(const WalkPoint& w) {
    std::vector<std::uint16_t> handles{w.files};
    handles.insert(handles.end(), w.above.begin(), w.above.end());
    layer_->PurgeAhead(handles.data(), handles.size());
  }
  // What a search goes on to return.
  std::vector<std::string> Rest(std::uint16_t h) {
    std::vector<std::string> names;
    FindBuf b;
    std::uint16_t rc;
    while ((rc = layer_->DosFindNext(h, &b)) == 0) names.push_back(b.name);
    EXPECT_EQ(rc, kErrorNoMoreFiles);
    return names;
  }
};

// One directory of files, one of which would end the run: with threads,
// what comes before it in the host's order goes, it and all after it stay,
// and the search returns it next; with one thread nothing goes ahead.
struct FlatCase {
  const char* name;
  bool needs_xattrs;
  void (*make_stopping)(const std::string& path);
};

const FlatCase kFlatCases[] = {
    {"Hidden", true, [](const std::string& p) { harness::SetDosAttrib(p, "0x2"); }},
    {"System", true, [](const std::string& p) { harness::SetDosAttrib(p, "0x4"); }},
    {"ReadOnly", true, [](const std::string& p) { harness::SetDosAttrib(p, "0x21"); }},
    {"NoWriteBits", false, [](const std::string& p) { harness::Chmod(p, 0444); }},
};

class RemovalAheadFlat : public RemovalAhead, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(RemovalAheadFlat, WhatComesBeforeTheStoppingFileGoesAndNothingAfterIt) {
  if (GetParam().needs_xattrs && !Xattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  constexpr int kFiles = 3000;
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE("PURGDIR_THREADS=" + std::to_string(threads));
    const std::string start = "FLAT" + std::to_string(threads);
    const std::string dir = drive_ / start;
    harness::MakeDir(dir);
    for (int i = 0; i < kFiles; ++i) harness::MakeFile(dir + "/f" + std::to_string(i));
    const std::vector<std::string> order = harness::ListOrder(dir);
    const std::string stopping = order[order.size() / 2];
    GetParam().make_stopping(dir + "/" + stopping);
    StartWith(start, threads);
    const WalkPoint w = DownToTheFirstErase();
    ASSERT_EQ(w.first_file, order[0]);
    RemoveAhead(w);
    const std::vector<std::string> left = harness::ListOrder(dir);
    const auto stop = std::find(order.begin(), order.end(), stopping);
    if (threads == 1) {
      EXPECT_EQ(left, std::vector<std::string>(order.begin() + 1, order.end()));
      EXPECT_EQ(Rest(w.files), left);
    } else {
      EXPECT_EQ(left, std::vector<std::string>(stop, order.end()));
      const std::vector<std::string> rest = Rest(w.files);
      EXPECT_EQ(rest, left) << "the search goes on at the stopping file";
    }
    layer_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemovalAheadFlat, ::testing::ValuesIn(kFlatCases),
                         [](const auto& c) { return std::string(c.param.name); });

// Subdirectories after the one the walk is in: those that go whole go; a
// dot name, a system directory and a path too long for the current
// directory's query stay with what they hold; with a file that will not go
// in a later one (among its own files, or in its subdirectory), what comes
// before that file goes, it and everything after it stays. The search of
// the start then returns exactly what stayed, in its order.
enum class Stop { kNone, kInItsFiles, kInItsSubdirectory };

class RemovalAheadSubdirectories : public RemovalAhead,
                                   public ::testing::WithParamInterface<Stop> {};

TEST_P(RemovalAheadSubdirectories, GoUpToTheOneThatStopsAndWhatTheWalkLeavesStays) {
  const Stop where = GetParam();
  const bool with_stop = where != Stop::kNone;
  const bool xattrs = Xattrs();
  const std::string work = drive_ / "WORK";
  harness::MakeDir(work);
  std::vector<std::string> kept;
  for (int i = 0; i < 24; ++i) {
    const std::string d = work + "/S" + std::to_string(i);
    harness::MakeDir(d + "/INNER");
    for (int j = 0; j < 5; ++j) harness::MakeFile(d + "/f" + std::to_string(j));
    harness::MakeFile(d + "/INNER/g");
  }
  harness::MakeDir(work + "/.keep");
  harness::MakeFile(work + "/.keep/f");
  kept.push_back(".keep");
  // WORK\ and 60 characters: beyond the query's 63.
  const std::string deep(60, 'L');
  harness::MakeDir(work + "/" + deep);
  harness::MakeFile(work + "/" + deep + "/f");
  kept.push_back(deep);
  if (xattrs) {
    harness::MakeDir(work + "/SYS");
    harness::MakeFile(work + "/SYS/f");
    harness::SetDosAttrib(work + "/SYS", "0x4");
    kept.push_back("SYS");
  }
  auto is_kept = [&](const std::string& n) {
    return std::find(kept.begin(), kept.end(), n) != kept.end();
  };
  const std::vector<std::string> order = harness::ListOrder(work);
  // The walk goes into the first that counts; the one that stops is two
  // thirds down what comes after it.
  auto first = std::find_if(order.begin(), order.end(), [&](const auto& n) { return !is_kept(n); });
  ASSERT_NE(first, order.end());
  std::vector<std::string> later;
  for (auto it = first + 1; it != order.end(); ++it)
    if (!is_kept(*it)) later.push_back(*it);
  const std::string stopping = with_stop ? later[later.size() * 2 / 3] : "";
  if (where == Stop::kInItsFiles) harness::Chmod(work + "/" + stopping + "/f3", 0444);
  if (where == Stop::kInItsSubdirectory) harness::Chmod(work + "/" + stopping + "/INNER/g", 0444);

  StartWith("WORK", 8);
  const WalkPoint w = DownToTheFirstErase();
  ASSERT_EQ(w.entered, (std::vector<std::string>{*first, "INNER"}));
  RemoveAhead(w);

  bool stopped = false;
  std::vector<std::string> expected_rest;  // what the start's search returns after `first`
  for (auto it = first + 1; it != order.end(); ++it) {
    const std::string& name = *it;
    if (name == stopping) stopped = true;
    if (stopped || is_kept(name)) {
      EXPECT_TRUE(harness::Exists(work + "/" + name)) << name;
      if (name != "SYS") expected_rest.push_back(name);  // a system directory is never returned
    } else {
      EXPECT_FALSE(harness::Exists(work + "/" + name)) << name << " goes whole";
    }
  }
  for (const std::string& k : kept) EXPECT_TRUE(harness::Exists(work + "/" + k + "/f")) << k;
  if (with_stop) {
    for (int j = 0; j < 5; ++j)
      EXPECT_TRUE(harness::Exists(work + "/" + stopping + "/f" + std::to_string(j)))
          << "the walk erases them itself";
    EXPECT_EQ(harness::Exists(work + "/" + stopping + "/INNER/g"),
              where == Stop::kInItsSubdirectory)
        << "its subdirectory comes before its files";
  }
  EXPECT_EQ(Rest(w.above[1]), expected_rest);
}

INSTANTIATE_TEST_SUITE_P(Trees, RemovalAheadSubdirectories,
                         ::testing::Values(Stop::kNone, Stop::kInItsFiles,
                                           Stop::kInItsSubdirectory),
                         [](const auto& c) {
                           return c.param == Stop::kNone         ? "WithoutAStop"
                                  : c.param == Stop::kInItsFiles ? "StopInItsFiles"
                                                                 : "StopInItsSubdirectory";
                         });

}  // namespace
}  // namespace os2::layer_test
