// Closing behind: which entries the walk holds across their removal, how
// many may wait, and that every descriptor handed over is closed in the
// end while the removed name is gone at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "harness/tree.h"
#include "os2/services/closing_behind.h"
#include "tests/os2/real_layer.h"

namespace os2::linux_layer {
namespace {

TEST(ClosingBehind, TheLayersRoomIsAnEighthOfTheDescriptorLimitAndNeedsHelpers) {
  const struct {
    unsigned threads;
    rlim_t limit;
    std::size_t room;
  } table[] = {
      {0, 1024, 0},             // never told
      {1, 1024, 0},             // the walking thread alone
      {2, 1024, 128},           // an eighth of the limit
      {8, 4096, 256},           // never more than 256
      {16, 64, 8},              // a small limit, a small queue
      {8, 7, 0},                // too small a limit for any
      {8, RLIM_INFINITY, 256},  // no limit
  };
  for (const auto& row : table)
    EXPECT_EQ(ClosingRoom(row.threads, row.limit), row.room) << row.threads << " " << row.limit;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// More descriptors than the queue holds, handed over one at a time: all of
// them are closed once the closer is finished, and a closer without
// helpers or room closes each at once.
TEST(ClosingBehind, EveryDescriptorHandedOverIsClosedOnceFinished) {
  const struct {
    unsigned helpers;
    std::size_t room;
    bool holds;
  } table[] = {{4, 8, true}, {1, 1, true}, {0, 8, false}, {4, 0, false}};
  for (const auto& row : table) {
    DescriptorCloser closer;
    closer.Configure(row.helpers, row.room);
    EXPECT_EQ(closer.Holds(), row.holds);
    const int before = harness::OpenDescriptorCount();
    for (int i = 0; i < 50; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      closer.Close(fd);
      if (!row.holds) {
        EXPECT_FALSE(IsOpen(fd)) << i;
      }
    }
    closer.Close(-1);  // nothing to close
    closer.Finish();
    EXPECT_EQ(harness::OpenDescriptorCount(), before) << row.helpers << " " << row.room;
    // Configured once: what comes after the first descriptor changes nothing.
    closer.Configure(0, 0);
    EXPECT_EQ(closer.Holds(), row.holds);
  }
}

// A child forked from a process whose closer has started (as the suite's
// runs as another user are) has none of its helpers: it closes at once,
// and finishing does not wait for them.
TEST(ClosingBehind, AChildForkedFromTheProcessClosesAtOnce) {
  StartClosingBehind(4);
  if (!ClosingBehind()) GTEST_SKIP() << "no room under this descriptor limit";
  CloseBehind(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // the helpers start
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    CloseBehind(fd);
    const bool closed = !IsOpen(fd);
    FinishClosingBehind();
    ::_exit(closed && !ClosingBehind() ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  FinishClosingBehind();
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
    if (row.frees && st.st_blocks == 0)
      GTEST_SKIP() << "this file system keeps small files in the inode";
    EXPECT_EQ(FreesBlocks(st), row.frees) << row.name;
  }
}

// The walk's removals through the layer: each name is gone when its call
// returns, whatever waits to be closed, and once the closing is finished
// the layer holds no more than before it went down.
class ClosingLayer : public layer_test::RealLayer {};

TEST_F(ClosingLayer, WhatTheWalkRemovesIsGoneAtOnceAndClosedBehind) {
  const std::string w = drive_ / "WORK";
  harness::MakeTree(w, {"D/E/F=data", "D/E/G=more", "D/K/x"});
  ASSERT_EQ(::chdir(w.c_str()), 0);
  layer_ = std::make_unique<LinuxServices>(
      layer_test::kArgv,
      std::vector<std::string>{"PURGDIR_ROOT=" + drive_.path(), "PURGDIR_THREADS=4"});
  LinuxServices& l = *layer_;
  ASSERT_TRUE(ClosingBehind());
  const int before = harness::OpenDescriptorCount();
  ASSERT_EQ(l.DosChDir("D"), 0);
  ASSERT_EQ(l.DosChDir("E"), 0);
  EXPECT_EQ(l.DosDelete("F"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/F"));
  // Listed by a search first, as the walk deletes.
  EXPECT_EQ(List("*", 0x00), std::vector<std::string>{"G"});
  EXPECT_EQ(l.DosDelete("G"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/G"));
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(l.DosRmDir("E"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E"));
  // A directory left that stays is closed when the walk goes down again.
  ASSERT_EQ(l.DosChDir("K"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_NE(l.DosRmDir("K"), 0);
  ASSERT_EQ(l.DosChDir("K"), 0);
  EXPECT_EQ(l.DosDelete("x"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(l.DosRmDir("K"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(l.DosRmDir("D"), 0);
  FinishClosingBehind();
  EXPECT_EQ(harness::OpenDescriptorCount(), before);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{});
}

}  // namespace
}  // namespace os2::linux_layer
