// The built purgdir-dos with its walk on several threads: the break while
// they walk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace dos::e2e {
namespace {

// How many entries a directory holds, "." and ".." aside.
int Count(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  ::closedir(d);
  return n;
}

// Ctrl+C while worker threads purge: the run ends at once with 255 and no
// message, whatever the threads were doing; what was deleted stays deleted,
// the rest stays.
TEST(Threads, BreakWhileThreadsWalkEndsAtOnceWithCode255) {
  Drive d;
  constexpr int kTop = 300;
  harness::MakeDir(d.work());
  for (int i = 0; i < kTop; ++i) {
    const std::string top = d.work() + "/D" + std::to_string(i);
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    for (int j = 0; j < 4; ++j) {
      const std::string sub = top + "/S" + std::to_string(j);
      ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
      for (int k = 0; k < 12; ++k) {
        const int fd =
            ::open((sub + "/F" + std::to_string(k)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
      }
    }
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(d.work().c_str()) != 0) ::_exit(120);
    ::setenv("PURGDIR_ROOT", d.root().c_str(), 1);
    ::setenv("PURGDIR_THREADS", "4", 1);
    ::execl(PURGDIR_DOS_PROGRAM, "purgdir-dos", "-n", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  ::close(out[1]);
  // The break comes once the threads have taken some of the tree.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Count(d.work()) > kTop - 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::kill(child, SIGINT), 0);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 10000 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the run did not end within 10 s of the break";
  }
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    shown.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(shown, kHead);
  const int left = Count(d.work());
  EXPECT_GT(left, 0);
  EXPECT_LT(left, kTop);
}

}  // namespace
}  // namespace dos::e2e
