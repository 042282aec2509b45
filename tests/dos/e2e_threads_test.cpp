// The built purgdir-dos with its walk on several threads: how many threads
// a run takes, and the break while they walk.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "e2e_support.h"
#include "harness/sanitizers.h"
#include "removers.h"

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

// A tree with work for every thread: kTop directories of the start, each
// with four subdirectories of twelve empty files.
constexpr int kTop = 300;

void MakeWideTree(const Drive& d) {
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
}

// The run logs which of its threads remove entries (removers.h) into the
// drive's removers.log; how many but the first did.
void LogRemovers(const Drive& d, harness::RunSpec& job) {
  job.env["LD_PRELOAD"] = PURGDIR_REMOVERS_LIB;
  job.env[removers::kRemoversLog] = d.tmp / "removers.log";
}
int OtherRemovers(const Drive& d) { return removers::OtherRemovers(d.tmp / "removers.log"); }

// The walk takes the threads PURGDIR_THREADS gives it: one alone, more with
// a number above one, and by default more wherever the host has more than
// one processor. Its walk is shared among them: threads other than the
// first remove entries. (A run may hold helper threads besides its
// walkers, which close and look up but remove nothing, so "more" is all
// that is asserted of its threads.)
TEST(Threads, TheWalkRunsOnTheThreadsPurgdirThreadsGives) {
  const bool one_cpu = ::sysconf(_SC_NPROCESSORS_ONLN) < 2;
  const struct {
    const char* threads;  // "": the variable empty, the programs' default
    bool many;
  } rows[] = {{"1", false}, {"4", true}, {"", !one_cpu}};
  for (const auto& row : rows) {
    Drive d;
    MakeWideTree(d);
    harness::RunSpec job = DosRun(d, {"-n"});
    job.env[harness::kThreadsVariable] = row.threads;
    LogRemovers(d, job);
    const harness::RunResult r = harness::RunProgram(job);
    EXPECT_EQ(r.exit_code, 0) << row.threads << " " << harness::Describe(r);
    EXPECT_EQ(Count(d.work()), 0) << row.threads;
    if (row.many) {
      EXPECT_GT(r.peak_threads, harness::kLoneThreads) << "PURGDIR_THREADS=" << row.threads;
      EXPECT_GT(OtherRemovers(d), 0) << "PURGDIR_THREADS=" << row.threads;
    } else {
      EXPECT_GE(r.peak_threads, 1) << "PURGDIR_THREADS=" << row.threads;
      EXPECT_LE(r.peak_threads, harness::kLoneThreads) << "PURGDIR_THREADS=" << row.threads;
      EXPECT_EQ(OtherRemovers(d), 0) << "PURGDIR_THREADS=" << row.threads;
    }
  }
}

// Ctrl+C while worker threads purge: the run ends at once with 255 and no
// message, whatever the threads were doing; what was deleted stays deleted,
// the rest stays.
TEST(Threads, BreakWhileThreadsWalkEndsAtOnceWithCode255) {
  Drive d;
  MakeWideTree(d);
  harness::RunSpec job = DosRun(d, {"-n"});
  job.env[harness::kThreadsVariable] = "4";
  job.timeout = std::chrono::seconds(40);
  LogRemovers(d, job);
  // The break comes once the threads have taken some of the tree.
  std::optional<std::chrono::steady_clock::time_point> broke;
  job.sigint_when = [&] {
    if (Count(d.work()) > kTop - 10) return false;
    broke = std::chrono::steady_clock::now();
    return true;
  };
  const harness::RunResult r = harness::RunProgram(job);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(broke) << "the run ended before it had taken ten directories: "
                     << harness::Describe(r);
  ASSERT_FALSE(r.timed_out);
  EXPECT_LT(ended - *broke, std::chrono::seconds(10)) << "the run did not end soon after the break";
  EXPECT_EQ(r.exit_code, 255) << harness::Describe(r);
  EXPECT_EQ(r.out, kHead);
  EXPECT_GT(r.peak_threads, harness::kLoneThreads);
  EXPECT_GT(OtherRemovers(d), 0) << "the break came while one thread walked";
  const int left = Count(d.work());
  EXPECT_GT(left, 0);
  EXPECT_LT(left, kTop);
}

}  // namespace
}  // namespace dos::e2e
