// What a run gives back however it ends: each entry once, only the safe
// ones at a signal, and the fatal signals ending the process by that same
// signal after everything went back. Each case runs in a child process,
// since the registry and the signal handlers are the process's.
#include "host/end_of_run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "host/signals_held.h"
#include "host/threads.h"

namespace host {
namespace {

int g_pipe = -1;  // the child's end of the pipe to the test

void Mark(char c) {
  if (::write(g_pipe, &c, 1) != 1) ::_exit(99);
}
void MarkA() { Mark('a'); }
void MarkB() { Mark('b'); }
void MarkC() { Mark('c'); }

struct Ending {
  int status = 0;
  std::string marks;  // what the entries wrote, in order
};

// Runs `child` in a child process with the pipe's write end as g_pipe;
// what it wrote and how it ended.
template <typename Child>
Ending InChild(Child child) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_pipe = fds[1];
    ::alarm(20);
    child();
    ::_exit(0);
  }
  ::close(fds[1]);
  Ending e;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) e.marks.append(buf, buf + n);
  ::close(fds[0]);
  EXPECT_EQ(::waitpid(pid, &e.status, 0), pid);
  return e;
}

TEST(EndOfRun, EachEntryRunsOnceAndOnlyTheSafeOnesAtASignal) {
  const Ending e = InChild([] {
    AtEnd(MarkA);
    AtEnd(MarkB, At::kOrdinaryEnding);
    AtEnd(MarkA);  // kept once
    AtEnd(MarkC);
    GiveBackAtSignal();  // a, c
    GiveBackAtSignal();  // nothing more
    GiveBackAtEnd();     // b, the one left
    GiveBackAtEnd();
  });
  ASSERT_TRUE(WIFEXITED(e.status));
  EXPECT_EQ(e.marks, "acb");
}

TEST(EndOfRun, AnExitFromAnEndingBySignalGivesBackOnlyWhatIsSafeThere) {
  const Ending e = InChild([] {
    AtEnd(MarkA, At::kOrdinaryEnding);
    AtEnd(MarkB);
    MarkEndingBySignal();
    GiveBackAsEnding();
  });
  ASSERT_TRUE(WIFEXITED(e.status));
  EXPECT_EQ(e.marks, "b");
}

TEST(EndOfRun, AFatalSignalGivesBackThenEndsTheProcessByThatSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    const Ending e = InChild([sig] {
      AtEnd(MarkA);
      AtEnd(MarkB, At::kOrdinaryEnding);  // may wait: not at a signal
      EndOnFatalSignals();
      ::kill(::getpid(), sig);
      Mark('x');  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(e.status)) << sig << ": status " << e.status;
    EXPECT_EQ(WTERMSIG(e.status), sig);
    EXPECT_EQ(e.marks, "a") << sig;
  }
}

// A run started with a signal ignored (nohup) keeps it ignored.
TEST(EndOfRun, ASignalIgnoredAtTheStartStaysIgnored) {
  const Ending e = InChild([] {
    AtEnd(MarkA);
    ::signal(SIGHUP, SIG_IGN);
    EndOnFatalSignals();
    ::kill(::getpid(), SIGHUP);
    Mark('x');
  });
  ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
  EXPECT_EQ(e.marks, "x");
}

// The signal comes while the first thread keeps the endings out and a
// helper holds a lock forever: the ending waits for the first thread's
// scope to end, never for the helper, and runs on the first thread.
TEST(EndOfRun, ASignalIsTakenByTheFirstThreadOnlyAndWaitsForNoLock) {
  const Ending e = InChild([] {
    static std::mutex held;
    static pthread_t first = pthread_self();
    first = pthread_self();
    AtEnd([] { Mark(pthread_equal(pthread_self(), first) ? 'f' : 'h'); });
    EndOnFatalSignals();
    ThreadBudget budget(2);
    std::atomic<bool> started{false};
    Thread helper = Start(budget, [&started] {
      held.lock();  // never given back
      started = true;
      for (;;) ::pause();
    });
    if (!helper.Running()) ::_exit(3);
    while (!started) sched_yield();
    {
      SignalsHeld keep_out;
      ::kill(::getpid(), SIGTERM);
      Mark('s');  // the scope ends before the ending
    }
    Mark('x');
  });
  ASSERT_TRUE(WIFSIGNALED(e.status)) << e.status;
  EXPECT_EQ(WTERMSIG(e.status), SIGTERM);
  EXPECT_EQ(e.marks, "sf");
}

}  // namespace
}  // namespace host
