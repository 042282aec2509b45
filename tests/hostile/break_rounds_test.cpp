// Ctrl+C at many random moments of a threaded walk never hangs either
// edition: each round's run must end within a bound, with the break's own
// ending (or, when the break came before the program was set up or after it
// was done, the default one), and a run as the ordinary user gives back
// every mode it lent. A run that does not end is reported with the stacks
// of all its threads, then killed.
//
// The moments: half the rounds send SIGINT after a random delay within
// the time an uninterrupted run takes; the others have the process signal
// itself at a random one of its file-system calls (fault library), which
// lands the break inside any of its threads' work, the closing behind
// included. PURGDIR_TEST_SEED=<n> replays a sequence (its seed is in every
// failure message); PURGDIR_TEST_ROUNDS=<n> sets how many rounds (300, or 40
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "busy_tree.h"
#include "faults.h"
#include "harness/hand_over.h"

namespace hostile {
namespace {

// Fewer rounds under ThreadSanitizer keep the step within its time.
constexpr int kRounds = kUnderThreadSanitizer ? 40 : 300;

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The round's tree: sibling subtrees whose files hold data (for walkers
// and closing behind) and a directory large enough to be looked up ahead,
// all in a 0500 directory of a 0555 start, so that a run as the user lends.
void MakeRoundTree(const Scene& s) {
  const std::string block(4096, 'x');
  std::vector<std::string> lines;
  for (int top = 0; top < 8; ++top)
    for (int sub = 0; sub < 3; ++sub)
      for (int f = 0; f < 5; ++f)
        lines.push_back("L/T" + std::to_string(top) + "/S" + std::to_string(sub) + "/F" +
                        std::to_string(f) + "=" + block);
  for (int f = 0; f < 600; ++f) lines.push_back("L/BIG/F" + std::to_string(f));
  lines.push_back("own=data");
  harness::MakeTree(s.work(), lines);
  harness::Chmod(s.work() + "/L", 0500);
  harness::Chmod(s.work(), 0555);
}

class BreakRounds : public testing::TestWithParam<Edition> {
 protected:
  bool Dos() const { return std::string(GetParam().name) == "Dos"; }
  std::string Ending(const harness::RunResult& r) const {
    return harness::Describe(r) + (!Dos() && EndsWith(r.err, "^C") ? " ^C" : "");
  }
};

TEST_P(BreakRounds, CtrlCAtRandomMomentsNeverHangs) {
  const unsigned seed = static_cast<unsigned>(EnvNumber("PURGDIR_TEST_SEED", 22));
  const int rounds = EnvNumber("PURGDIR_TEST_ROUNDS", kRounds);
  const bool users = harness::CanSwitchUser();
  const std::vector<std::string> args = {"-n", "-v", "-c"};

  // How long an uninterrupted run takes, and how many calls it makes.
  std::chrono::microseconds span{0};
  long calls = 0;
  {
    Scene s;
    MakeRoundTree(s);
    const auto start = std::chrono::steady_clock::now();
    const harness::RunResult r =
        s.Run(GetParam(), args, {{faults::kCountCalls, "1"}, {faults::kSignalOn, "any"}});
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
    ASSERT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
    const std::string log = s.FaultLog();
    ASSERT_EQ(log.rfind("calls ", 0), 0u) << log;
    calls = std::atol(log.c_str() + 6);
    ASSERT_GT(calls, 0);
  }

  std::mt19937 random(seed);
  const std::string good = Dos() ? "exit 255" : "exit 3 ^C";
  int hangs = 0, breaks = 0, done = 0;
  for (int round = 0; round < rounds && hangs < 3; ++round, ++done) {
    const bool as_user = users && round % 2 == 1;
    const bool by_call = round % 4 >= 2;
    std::map<std::string, std::string> faults;
    harness::RunSpec job;
    job.as_user = as_user;
    job.timeout = std::chrono::milliseconds(10000);
    job.stacks_on_timeout = true;
    std::string moment;
    if (by_call) {
      const long k = std::uniform_int_distribution<long>(1, calls)(random);
      faults = {{faults::kSignal, "INT"},
                {faults::kSignalAt, std::to_string(k)},
                {faults::kSignalOn, "any"}};
      moment = "at call " + std::to_string(k) + " of " + std::to_string(calls);
    } else {
      const auto us = std::uniform_int_distribution<long>(0, span.count())(random);
      job.kill_at = std::chrono::microseconds(us);
      job.kill_signal = SIGINT;
      moment = "after " + std::to_string(us) + " us of " + std::to_string(span.count());
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                 (as_user ? "the ordinary user" : "root") + ", " + moment);
    Scene s;
    MakeRoundTree(s);
    const auto modes = DirectoryModes(s.work());
    const harness::RunResult r = s.Run(GetParam(), args, faults, job);
    if (r.timed_out) {
      ++hangs;
      ADD_FAILURE() << "the run did not end within 10 s of its start; its threads:\n" << r.stacks;
      continue;
    }
    const std::string ending = Ending(r);
    if (ending == good) ++breaks;
    // Before the program is set up, SIGINT kills it: nothing is written yet.
    const bool early = ending == "signal 2" && r.out.empty();
    EXPECT_TRUE(ending == good || ending == "exit 0" || early) << ending << "\n" << r.err;
    if (as_user) ExpectModesGivenBack(s.work(), modes);
  }
  // The rounds are worth their time only if most of them broke a walk.
  EXPECT_GT(breaks, done / 4) << "few of " << done << " rounds met a walk under way";
}

INSTANTIATE_TEST_SUITE_P(Editions, BreakRounds, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
