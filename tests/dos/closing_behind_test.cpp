// Closing behind: which entries the walk holds across their removal, how
// many may wait, and that every descriptor handed over is closed in the
// end while the removed name is gone at once.
#include "dos/services/closing_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

// Runs `check` in a child process, whose closing starts afresh; the
// child's exit status is `check`'s result (0: every check held).
int InChild(const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(check());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(ClosingBehind, HoldsOnlyWithHelpersAndWithinAnEighthOfTheDescriptorLimit) {
  struct rlimit hard;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &hard), 0);
  const struct {
    unsigned threads;
    rlim_t limit;
    bool holds;
    std::size_t room;
  } table[] = {
      {1, 1024, false, 0},    // the walking thread alone
      {0, 1024, false, 0},    // never asked for helpers
      {2, 1024, true, 128},   // an eighth of the limit
      {8, 4096, true, 256},   // never more than 256
      {16, 64, true, 8},      // a small limit, a small queue
      {8, 7, false, 0},       // too small a limit for any
  };
  for (const auto& row : table) {
    if (hard.rlim_max != RLIM_INFINITY && row.limit > hard.rlim_max) continue;
    const int result = InChild([&] {
      struct rlimit l = hard;
      l.rlim_cur = row.limit;
      if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return 10;
      StartClosingBehind(row.threads);
      if (ClosingBehind() != row.holds) return 11;
      if (ClosingBehindRoom() != row.room) return 12;
      const int before = harness::OpenDescriptorCount();
      // More than the queue holds, handed over one at a time.
      for (std::size_t i = 0; i < 3 * row.room + 5; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 13;
        CloseBehind(fd);
        if (!row.holds && IsOpen(fd)) return 14;  // closed at once
      }
      FinishClosingBehind();
      if (harness::OpenDescriptorCount() != before) return 15;
      CloseBehind(-1);  // nothing to close
      FinishClosingBehind();
      return 0;
    });
    EXPECT_EQ(result, 0) << row.threads << " threads, limit " << row.limit;
  }
}

// Only a regular file with one name and blocks of its own frees them when
// it is removed; the rest is not worth holding.
TEST(ClosingBehind, OnlyAFileWithItsOwnBlocksFreesThem) {
  harness::TempDir tmp;
  const std::string d = tmp.path();
  harness::MakeTree(d, {"DATA=some bytes", "EMPTY", "TWICE=x", "DIR/", "LINK->DATA"});
  ASSERT_EQ(::link((d + "/TWICE").c_str(), (d + "/TWICE2").c_str()), 0);
  const struct {
    const char* name;
    bool frees;
  } table[] = {
      {"DATA", true}, {"EMPTY", false}, {"TWICE", false}, {"DIR", false}, {"LINK", false},
  };
  for (const auto& row : table) {
    struct stat st;
    ASSERT_EQ(::lstat((d + "/" + row.name).c_str(), &st), 0) << row.name;
    if (row.frees && st.st_blocks == 0) GTEST_SKIP() << "this file system keeps small files in the inode";
    EXPECT_EQ(FreesBlocks(st), row.frees) << row.name;
  }
}

// The walk's removals through the layer: each name is gone when its call
// returns, whatever waits to be closed, and once the closing is finished
// the layer holds no more than before it went down.
TEST_F(LinuxLayer, WhatTheWalkRemovesIsGoneAtOnceAndClosedBehind) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"D/E/F=data", "D/E/G=more", "D/K/x"});
  auto& l = Start("WORK", {"PURGDIR_THREADS=4"});
  ASSERT_TRUE(ClosingBehind());
  const int before = harness::OpenDescriptorCount();
  ASSERT_EQ(l.ChangeDirectory("D"), 0);
  ASSERT_EQ(l.ChangeDirectory("E"), 0);
  EXPECT_EQ(l.DeleteFile("F"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/F"));
  // Listed by a search first, as the walk deletes.
  SearchRecord r;
  ASSERT_EQ(l.FindFirst("*.*", 0, SearchDetail::Attributes, r), 0);
  ASSERT_STREQ(r.name, "G");
  EXPECT_EQ(l.DeleteFile("G"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/G"));
  EXPECT_EQ(l.FindNext(r), kNoMoreFiles);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D\\E"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E"));
  // A directory left that stays is closed when the walk goes down again.
  ASSERT_EQ(l.ChangeDirectory("K"), 0);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D\\K"), kAccessDenied);
  ASSERT_EQ(l.ChangeDirectory("K"), 0);
  EXPECT_EQ(l.DeleteFile("x"), 0);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D\\K"), 0);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D"), 0);
  FinishClosingBehind();
  EXPECT_EQ(harness::OpenDescriptorCount(), before);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{});
}

}  // namespace
}  // namespace dos
