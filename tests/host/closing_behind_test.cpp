// Closing behind: which entries the walk holds across their removal, how
// many may wait and how many helpers close them, and that every descriptor
// handed over is closed in the end.
#include "host/closing_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "harness/tree.h"

namespace host {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(ClosingBehind, HelpersAreHalfTheBudgetAndNoneForOneThread) {
  const struct {
    unsigned threads;
    unsigned helpers;
  } table[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 3}, {8, 4}, {16, 8}};
  for (const auto& row : table) EXPECT_EQ(ClosingHelpers(row.threads), row.helpers) << row.threads;
}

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
    ThreadBudget budget(row.helpers + 1);
    DescriptorCloser closer;
    closer.Configure(budget, row.helpers, row.room);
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
    // Configured once: what comes after changes nothing.
    closer.Configure(budget, 0, 0);
    EXPECT_EQ(closer.Holds(), row.holds);
  }
}

// A child forked from a process whose closer has started (as the suite's
// runs as another user are) has none of its helpers: it closes at once,
// and finishing does not wait for them.
TEST(ClosingBehind, AChildForkedFromTheProcessClosesAtOnce) {
  ThreadBudget budget(4);
  DescriptorCloser closer;
  closer.Configure(budget, 2, 8);
  ASSERT_TRUE(closer.Holds());
  closer.Close(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // the helpers start
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    closer.Close(fd);
    const bool closed = !IsOpen(fd);
    closer.Finish();
    ::_exit(closed && !closer.Holds() ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  closer.Finish();
}

// The helpers take their places in the budget when the first descriptor
// comes, not before (a run that hands none over leaves them to other
// work), and as many as are free then; with no place left then, the closer
// closes at once; the places come back when the closer goes.
TEST(ClosingBehind, TheHelpersTakeTheirPlacesWhenTheFirstDescriptorComes) {
  ThreadBudget budget(4);
  {
    DescriptorCloser closer;
    closer.Configure(budget, 2, 8);
    EXPECT_EQ(budget.Taken(), 1u);                            // nothing taken ahead
    closer.Close(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // the helpers start
    EXPECT_EQ(budget.Taken(), 3u);
    DescriptorCloser one;
    one.Configure(budget, 2, 8);
    one.Close(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // one place was left
    EXPECT_EQ(budget.Taken(), 4u);
    EXPECT_TRUE(one.Holds());
    DescriptorCloser none;
    none.Configure(budget, 2, 8);
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    none.Close(fd);
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_FALSE(none.Holds());
    one.Finish();
    closer.Finish();
  }
  EXPECT_EQ(budget.Taken(), 1u);
}

// Threads about to remove directories leave free the share of helpers
// still to start; once they started, there is none.
TEST(ClosingBehind, TheShareStillToStartIsKnownUntilTheHelpersStart) {
  ThreadBudget budget(4);
  {
    DescriptorCloser closer;
    closer.Configure(budget, 2, 8);
    EXPECT_EQ(closer.Unstarted(), 2u);
    EXPECT_EQ(closer.PlacesBeside(budget), 1u);  // 3 free, 2 of them its share
    closer.Close(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(closer.Unstarted(), 0u);
    EXPECT_EQ(closer.PlacesBeside(budget), 1u);  // the helpers hold theirs
    closer.Finish();
    DescriptorCloser none;  // no room: it closes at once and starts nothing
    none.Configure(budget, 2, 0);
    EXPECT_EQ(none.Unstarted(), 0u);
    EXPECT_EQ(none.PlacesBeside(budget), 1u);
  }
  EXPECT_EQ(budget.Taken(), 1u);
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

}  // namespace
}  // namespace host
