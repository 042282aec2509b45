// Runs under a small descriptor limit (RLIMIT_NOFILE set in the child):
// with eight threads a run ends exactly as it does on one, whatever the
// limit. Descriptors that run short may cost the threads their head start
// (fewer branches, nothing held for closing behind), never the run its
// result. Where the limit is too small for the walk on one thread, the
// failure reported is the shortage itself: 4 (too many open files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/random_tree.h"
#include "harness/sanitizers.h"
#include "scene.h"

namespace hostile {
namespace {

struct Variant {
  const char* name;
  const Edition* edition;
  std::vector<std::string> args;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"DosNoPrompt", &kDos, {"-n"}},
    {"DosTurboOffStartFiles", &kDos, {"-n", "-t-", "-c"}},
    {"Os2NoPrompt", &kOs2, {"-n", "-c"}},
};

// The limits tried: from below the smallest that the program can start
// under, up to where every mechanism of the threads has its room.
constexpr unsigned long kLowestLimit = 5;
constexpr unsigned long kHighestLimit = 64;

// Three hundred directories, three levels of them, each with a file, and a
// file with data blocks beside each second-level directory's subdirectories;
// the first top-level directory holds a thousand files too, enough for the
// lookups ahead, beside its subdirectories.
std::vector<std::string> Tree() {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back("A1/MANY" + std::to_string(i));
  for (int a = 1; a <= 6; ++a) {
    const std::string top = "A" + std::to_string(a);
    for (int b = 1; b <= 7; ++b) {
      const std::string mid = top + "/B" + std::to_string(b);
      lines.push_back(mid + "/DATA=" + std::string(5000, 'x'));
      for (int c = 1; c <= 6; ++c) lines.push_back(mid + "/C" + std::to_string(c) + "/F");
    }
  }
  lines.push_back("TOP.TXT");
  return lines;
}

struct Ending {
  harness::RunResult run;
  std::string err;                // standard error, the scene's own directory written BASE
  std::vector<std::string> left;  // with modes and records
  std::vector<std::string> names_left;
};

Ending RunUnder(const Variant& v, unsigned long limit, const char* threads) {
  Scene scene;
  harness::MakeTree(scene.work(), Tree());
  harness::RunSpec job;
  job.env[harness::kThreadsVariable] = threads;
  job.max_open_files = limit;
  job.timeout = std::chrono::milliseconds(30000);
  Ending e;
  e.run = scene.Run(*v.edition, v.args, {}, job);
  e.err = scene.WithoutBase(e.run.err);  // each scene names its entries by its own paths
  e.left = harness::DetailedSnapshot(scene.work());
  e.names_left = harness::Snapshot(scene.work());
  return e;
}

bool Completed(const Ending& e) { return e.run.exit_code == 0 && EndsWith(e.run.out, kCompleted); }

// Whether the run reports too many open files as its failure.
bool ReportsNoDescriptorLeft(const Variant& v, const Ending& e) {
  if (v.edition == &kDos) return e.run.exit_code == 4 && EndsWith(e.run.out, DosLeftBehind(4));
  return e.run.out.find(". Dos Error Code 4\r\n") != std::string::npos;
}

class DescriptorLimits : public testing::TestWithParam<Variant> {};

TEST_P(DescriptorLimits, ThreadsEndAsOneThreadDoesUnderEveryLimit) {
  // Once the program has used up its descriptors, the sanitizers' runtime
  // fails its own checks (harness/sanitizers.h): what such a run shows is
  // theirs, not the program's. The plain and ThreadSanitizer builds run it.
  if (harness::kAddressSanitizer)
    GTEST_SKIP() << "a run out of descriptors shows the sanitizers' failures, not the program's";
  const Variant& v = GetParam();
  unsigned long first_complete = 0;
  for (unsigned long limit = kLowestLimit; limit <= kHighestLimit; ++limit) {
    const Ending one = RunUnder(v, limit, "1");
    const Ending many = RunUnder(v, limit, "8");
    const std::string at = std::string(v.name) + " under ulimit -n " + std::to_string(limit);
    ASSERT_FALSE(one.run.timed_out || many.run.timed_out) << at;
    EXPECT_EQ(harness::Describe(many.run), harness::Describe(one.run)) << at;
    EXPECT_EQ(many.run.out, one.run.out) << at;
    EXPECT_EQ(many.err, one.err) << at;
    EXPECT_EQ(many.left, one.left) << at;
    if (Completed(one)) {
      EXPECT_EQ(one.names_left.size(), v.args.back() == "-c" ? 0u : 1u) << at;
      if (!first_complete) first_complete = limit;
    } else {
      EXPECT_FALSE(first_complete) << at << ": one thread completed under a smaller limit";
      EXPECT_TRUE(ReportsNoDescriptorLeft(v, one)) << at << ": the shortage is the first failure\n"
                                                   << one.run.out;
    }
    if (HasFailure()) return;  // the first limit that fails tells it all
  }
  EXPECT_GT(first_complete, kLowestLimit) << "the smallest limits are no test";
  EXPECT_NE(first_complete, 0u) << "one thread never completed up to " << kHighestLimit;
}

INSTANTIATE_TEST_SUITE_P(Runs, DescriptorLimits, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
