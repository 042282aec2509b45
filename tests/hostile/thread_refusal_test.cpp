// A thread that the host will not start (RLIMIT_NPROC, a container's pids
// limit) means one thread fewer, never another result: every option set of
// both editions, with thread starts refused by the fault library (the
// first, the second, a later one, from the third on, every one) or by a
// real limit on the user's processes, ends exactly as the single-threaded
// run does: the same bytes on standard output and error, the same exit
// code, the same tree left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "busy_tree.h"
#include "faults.h"
#include "harness/hand_over.h"

namespace hostile {
namespace {

// A run of `edition` with `set` on a fresh busy tree, with the thread
// count and the faults given.
Outcome RunBusy(const Edition& edition, const OptionSet& set, const std::string& threads,
                const std::map<std::string, std::string>& faults, harness::RunSpec job,
                std::string* fault_log = nullptr) {
  Scene s;
  MakeBusyTree(s.work());
  job.env[harness::kThreadsVariable] = threads;
  job.out = set.out;
  job.stdin_data = set.input;
  Outcome o;
  o.run = s.Run(edition, set.args, faults, job);
  o.left = Left(s);
  o.outside = s.Outside();
  if (fault_log) *fault_log = s.FaultLog();
  return o;
}

class ThreadRefusal : public testing::TestWithParam<Edition> {};

// The fault library refuses the calls that each row names; with eight
// threads wanted, the refusal must fire, and the run must not show it.
TEST_P(ThreadRefusal, RefusedThreadStartsGiveTheSingleThreadedResult) {
  const char* const kRefusals[] = {"1", "2", "4", "3+", "all"};
  for (const OptionSet& set : kOptionSets) {
    SCOPED_TRACE(set.name);
    const Outcome want = RunBusy(GetParam(), set, "1", {}, {});
    for (const char* refusal : kRefusals) {
      SCOPED_TRACE(std::string("refused: ") + refusal);
      std::string log;
      const Outcome got =
          RunBusy(GetParam(), set, "8", {{faults::kThreadRefuse, refusal}}, {}, &log);
      EXPECT_NE(log.find("pthread_create EAGAIN"), std::string::npos)
          << "the refusal never fired: the run started too few threads";
      ExpectSameOutcome(got, want);
    }
  }
}

// A real limit: the ordinary user (an id of this test's own, so that no
// other process counts against it) may have 2, 4 or 8 processes and
// threads in all. The single-threaded run as that user, without a limit, is
// the result to match.
TEST_P(ThreadRefusal, AProcessLimitGivesTheSingleThreadedResult) {
  if (!harness::CanSwitchUser()) GTEST_SKIP() << "needs root to run as a user of its own";
  harness::RunSpec as_user;
  as_user.as_user = true;
  as_user.user_id = harness::SoleUserId();
  for (const OptionSet& set : kOptionSets) {
    SCOPED_TRACE(set.name);
    const Outcome want = RunBusy(GetParam(), set, "1", {}, as_user);
    for (unsigned long limit : {2UL, 4UL, 8UL}) {
      SCOPED_TRACE("RLIMIT_NPROC " + std::to_string(limit));
      harness::RunSpec limited = as_user;
      limited.max_processes = limit;
      ExpectSameOutcome(RunBusy(GetParam(), set, "8", {}, limited), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, ThreadRefusal, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
