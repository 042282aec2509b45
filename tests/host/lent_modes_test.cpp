// The lent modes: lent and given back by threads at once, and given back
// whole by an ending at any moment, with no lock for the ending to wait on.
#include "host/lent_modes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness/tree.h"
#include "host/end_of_run.h"
#include "host/threads.h"

namespace host {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

const mode_t kModes[] = {0555, 0000, 0500, 0311, 0100, 0700};

// Directories with modes that stand in the way, open as O_PATH as the
// walks hold them.
struct Directories {
  harness::TempDir tmp;
  std::vector<std::string> paths;
  std::vector<int> fds;
  explicit Directories(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string p = tmp.path() + "/D" + std::to_string(i);
      harness::MakeDir(p);
      fds.push_back(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      harness::Chmod(p, kModes[static_cast<std::size_t>(i) % std::size(kModes)]);
      paths.push_back(p);
    }
  }
  ~Directories() {
    for (int fd : fds) ::close(fd);
    for (const std::string& p : paths) harness::Chmod(p, 0700);
  }
  bool AllAsMade() const {
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (ModeOf(paths[i]) != kModes[i % std::size(kModes)]) return false;
    return true;
  }
};

// Threads lend and give back at once, each its own directories: every lend
// is seen on the disk while it lasts, and every mode is as before after.
TEST(LentModes, ThreadsLendAndGiveBackAtOnce) {
  Directories d(24);
  ThreadBudget budget(5);
  std::atomic<int> wrong{0};
  std::vector<Thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(Start(budget, [&d, &wrong, t] {
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = static_cast<std::size_t>(t); i < d.fds.size(); i += 4) {
          const mode_t mode = kModes[i % std::size(kModes)];
          const int slot = LendMode(d.fds[i], S_IFDIR | mode);
          if (slot < 0 || ModeOf(d.paths[i]) != (mode | S_IRWXU)) ++wrong;
          GiveModeBack(slot);
        }
      }
    }));
    ASSERT_TRUE(threads.back().Running());
  }
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(d.AllAsMade());
}

// SIGTERM at a random moment of threads that lend and give back: the
// process dies by SIGTERM and every directory has its mode as before.
TEST(LentModes, AnEndingBySignalAtAnyMomentGivesEveryModeBack) {
  for (int round = 0; round < 20; ++round) {
    Directories d(12);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(20);
      EndOnFatalSignals();
      ThreadBudget budget(4);
      std::vector<Thread> threads;
      for (int t = 0; t < 3; ++t)
        threads.push_back(Start(budget, [&d, t] {
          for (;;)
            for (std::size_t i = static_cast<std::size_t>(t); i < d.fds.size(); i += 3)
              GiveModeBack(LendMode(d.fds[i], S_IFDIR | kModes[i % std::size(kModes)]));
        }));
      // The first thread keeps lends of its own till the end.
      for (std::size_t i = 0; i < d.fds.size(); i += 4)
        LendMode(d.fds[i], S_IFDIR | kModes[i % std::size(kModes)]);
      for (;;) ::pause();
    }
    ::usleep(static_cast<useconds_t>(2000 + (round * 7919) % 20000));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(d.AllAsMade()) << "round " << round;
  }
}

}  // namespace
}  // namespace host
