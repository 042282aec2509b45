// The run's thread budget and its one starter: never more threads than the
// budget at any moment, whatever asks at once; a thread that cannot be had
// is a thread fewer; every started thread blocks every signal.
#include "host/threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/thread_count.h"

namespace host {
namespace {

TEST(ThreadCount, ReadsPurgdirThreads) {
  // Unset: twice the processors online, at most 16.
  const unsigned by_default = ThreadCount({});
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(by_default, static_cast<unsigned>(std::clamp(2 * cpus, 2L, 16L)));
  const struct {
    std::vector<std::string> environment;
    unsigned expected;  // 0: the default
  } cases[] = {
      {{"PURGDIR_THREADS=1"}, 1},
      {{"PURGDIR_THREADS=4"}, 4},
      {{"HOME=/", "PURGDIR_THREADS=6"}, 6},
      {{"PATH=/bin", "PURGDIR_THREADS=12"}, 12},
      {{"PURGDIR_THREADS=1000000000000000000000"}, kMostThreads},
      {{"PURGDIR_THREADS=99999999999999999999999"}, kMostThreads},
      {{"PURGDIR_THREADS="}, 0},
      {{"PURGDIR_THREADS=0"}, 0},
      {{"PURGDIR_THREADS=-2"}, 0},
      {{"PURGDIR_THREADS= 2"}, 0},
      {{"PURGDIR_THREADS=4x"}, 0},
      {{"purgdir_threads=1"}, 0},
      {{"PURGDIR_THREADSX=1"}, 0},
      // Malformed, with an odd number from 9 to 15 in them, which no
      // default is (twice the processors, at most 16): a misreading that
      // takes the number shows on any host.
      {{"PURGDIR_THREADS=13x"}, 0},
      {{"PURGDIR_THREADS=-13"}, 0},
      {{"PURGDIR_THREADS=+13"}, 0},
      {{"PURGDIR_THREADS= 13"}, 0},
      {{"PURGDIR_THREADS=13 "}, 0},
      {{"PURGDIR_THREADS=9.5"}, 0},
      {{"PURGDIR_THREADS=0xF"}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ThreadCount(c.environment), c.expected ? c.expected : by_default)
        << c.environment.back();
}

// Many threads of the budget asking for more threads at once, each of
// which asks again: the threads alive at any moment (counted by the bodies
// themselves) never pass the budget, and every place comes back.
TEST(ThreadBudget, IsNeverExceededWhateverAsksAtOnce) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    ThreadBudget budget(threads);
    std::atomic<int> alive{1};  // the first thread
    std::atomic<int> most{1};
    std::atomic<int> ran{0};
    std::function<void(int)> body = [&](int depth) {
      const int now = alive.fetch_add(1) + 1;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      ++ran;
      std::vector<Thread> mine;
      for (int i = 0; depth > 0 && i < 3; ++i)
        mine.push_back(Start(budget, [&body, depth] { body(depth - 1); }));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      mine.clear();
      alive.fetch_sub(1);
    };
    {
      std::vector<Thread> top;
      for (int i = 0; i < 16; ++i) top.push_back(Start(budget, [&body] { body(3); }));
      for (Thread& t : top) t.Join();
    }
    EXPECT_LE(most.load(), static_cast<int>(threads)) << threads;
    EXPECT_EQ(budget.Taken(), 1u) << threads;
    if (threads > 1) {
      EXPECT_GT(ran.load(), 0) << threads;
    } else {
      EXPECT_EQ(ran.load(), 0) << "the first thread alone";
    }
  }
}

// Places taken ahead count as threads: what is left is all another may
// have, and a place given back may be taken again.
TEST(ThreadBudget, PlacesTakenAheadCountAsThreads) {
  ThreadBudget budget(4);
  EXPECT_EQ(budget.Take(2), 2u);
  EXPECT_EQ(budget.Take(5), 1u);  // only one left
  EXPECT_FALSE(budget.Take());
  Thread none = Start(budget, [] { ADD_FAILURE() << "no place for it"; });
  EXPECT_FALSE(none.Running());
  std::atomic<bool> ran{false};
  Thread in_place = StartIn(budget, [&] { ran = true; });  // one of the places taken
  ASSERT_TRUE(in_place.Running());
  in_place.Join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(budget.Taken(), 3u);  // the place went back with the join
  budget.Give(2);
  EXPECT_EQ(budget.Taken(), 1u);
}

// A started thread takes no signal: the first thread alone does.
TEST(Start, TheNewThreadBlocksEverySignal) {
  ThreadBudget budget(2);
  sigset_t seen;
  sigemptyset(&seen);
  Thread t = Start(budget, [&] { pthread_sigmask(SIG_SETMASK, nullptr, &seen); });
  ASSERT_TRUE(t.Running());
  t.Join();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1})
    EXPECT_EQ(sigismember(&seen, sig), 1) << sig;
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the starter's own mask is given back";
}

// In a child whose address space has no room left for another thread's
// stack, the host refuses threads (EAGAIN) once its cache of stacks is
// spent: each refusal is a thread fewer and its place comes back, nothing
// throws or aborts, and what did start runs and is joined.
TEST(Start, AThreadTheHostRefusesIsAThreadFewer) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's runtime needs the address space this test takes away";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  GTEST_SKIP() << "a sanitizer's runtime needs the address space this test takes away";
#endif
#endif
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);
    long pages = 0, page = ::sysconf(_SC_PAGESIZE);
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages <= 0) ::_exit(10);
    // Room for a little more memory, not for a stack of 8 MiB.
    const rlim_t room = static_cast<rlim_t>(pages * page) + (2u << 20);
    const struct rlimit limit = {room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(11);
    ThreadBudget budget(16);
    std::atomic<bool> go{false};
    std::atomic<int> ran{0};
    std::vector<Thread> started;
    started.reserve(15);
    unsigned refused = 0;
    for (int i = 0; i < 15; ++i) {
      Thread t = Start(budget, [&] {
        while (!go.load()) sched_yield();
        ++ran;
      });
      if (t.Running())
        started.push_back(std::move(t));
      else
        ++refused;
    }
    if (refused == 0) ::_exit(12);  // the host gave every one
    if (budget.Taken() != 1 + started.size()) ::_exit(13);
    go = true;
    const int want = static_cast<int>(started.size());
    started.clear();
    if (ran.load() != want || budget.Taken() != 1) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace host
