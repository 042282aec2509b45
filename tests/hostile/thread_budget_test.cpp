// PURGDIR_THREADS is how many threads a run may have in all, the first one
// included: walkers, helpers that look ahead or close behind, and shared
// deletes take from one budget. Counted two ways on a tree that gives each
// kind of helper work: by the harness (the process's tasks, sampled) and by
// the fault library (every started thread until its routine returns).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "busy_tree.h"
#include "faults.h"

namespace hostile {
namespace {

// The highest count in the fault library's "threads N" lines (1 when none:
// no thread was started).
int PeakLogged(const std::string& log) {
  std::istringstream in(log);
  std::string word;
  int peak = 1;
  while (in >> word)
    if (word == "threads" && in >> word) peak = std::max(peak, std::stoi(word));
  return peak;
}

struct Budget {
  const char* value;  // PURGDIR_THREADS
  int most;           // the threads it allows; 0: twice the online CPUs, at most 16
};

int Allowed(const Budget& b) {
  if (b.most > 0) return b.most;
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(2 * cpus, 2L, 16L));
}

// What a sanitizer's runtime starts in the program is not the program's.
constexpr int kRuntimeThreads = kUnderThreadSanitizer ? 1 : 0;

class ThreadBudget : public testing::TestWithParam<Edition> {};

TEST_P(ThreadBudget, NoMoreThreadsThanTheBudgetAtAnyMoment) {
  const Budget kBudgets[] = {{"1", 1}, {"2", 2}, {"3", 3},   {"8", 8},
                             {"", 0},  {"0", 0}, {"many", 0}};
  for (const OptionSet& set : kOptionSets) {
    SCOPED_TRACE(set.name);
    for (const Budget& b : kBudgets) {
      SCOPED_TRACE(std::string("PURGDIR_THREADS=") + b.value);
      Scene s;
      MakeBusyTree(s.work());
      harness::RunSpec job;
      job.env[harness::kThreadsVariable] = b.value;
      job.out = set.out;
      job.stdin_data = set.input;
      const harness::RunResult r = s.Run(GetParam(), set.args, {{faults::kCountThreads, "1"}}, job);
      ASSERT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
      const int allowed = Allowed(b) + kRuntimeThreads;
      const int started = PeakLogged(s.FaultLog());
      EXPECT_LE(r.peak_threads, allowed) << "tasks seen at once";
      EXPECT_LE(started, allowed) << "threads running at once";
      // The tree offers work: a run that may have several threads uses them.
      if (allowed - kRuntimeThreads >= 3) {
        EXPECT_GE(started, 2 + kRuntimeThreads) << "a run allowed " << allowed << " used one";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, ThreadBudget, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
