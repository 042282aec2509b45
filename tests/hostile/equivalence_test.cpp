// Runs with several threads must be indistinguishable from the
// single-threaded walk: on hundreds of random trees (harness/random_tree.h),
// each built twice, one copy purged with PURGDIR_THREADS=1 and the other
// with more threads leave the same entries with the same modes and records,
// write the same bytes and end with the same exit code; and neither touches
// anything outside the tree.
//
// PURGDIR_TEST_SEED=<n> runs the one tree of that seed (the seed is in
// every failure message); PURGDIR_TEST_TREES=<count> sets how many trees
// each case builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/random_tree.h"
#include "outside_detailed.h"
#include "scene.h"

namespace hostile {
namespace {

struct Variant {
  const char* name;
  const Edition* edition;
  std::vector<std::string> args;
  harness::Sink out;
  const char* input;  // typed answers
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// The runs that write nothing during the walk (no -v, or output on the NUL
// device) and the ordered ones (verbose DOS, -t- too, and OS/2).
const Variant kVariants[] = {
    {"DosNoPrompt", &kDos, {"-n"}, harness::Sink::Pipe, ""},
    {"DosNoPromptStartFiles", &kDos, {"-n", "-c"}, harness::Sink::Pipe, ""},
    {"DosBothAnsweredToFile", &kDos, {"-c"}, harness::Sink::File, "y\ny\n"},
    {"DosVerboseOnNul", &kDos, {"-n", "-v", "-c"}, harness::Sink::DevNull, ""},
    {"DosVerbose", &kDos, {"-n", "-v"}, harness::Sink::Pipe, ""},
    {"DosTurboOffVerboseToFile", &kDos, {"-n", "-t-", "-v", "-c"}, harness::Sink::File, ""},
    {"Os2NoPrompt", &kOs2, {"-n", "-c"}, harness::Sink::Pipe, ""},
    {"Os2Verbose", &kOs2, {"-n", "-v"}, harness::Sink::Pipe, ""},
};

constexpr int kDefaultTrees = 300;
const char* const kThreadCounts[] = {"2", "3", "4", "8"};

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// One copy of a tree in a scene of its own, so that both copies have the
// same drive paths (C:\WORK\...). The guard goes first, before the scene.
struct Copy {
  Scene scene;
  harness::ImmutableGuard guard;
  std::vector<std::string> outside_before;

  explicit Copy(const harness::RandomTree& tree) {
    harness::BuildRandomTree(scene.work(), scene.at("out"), tree, guard);
    outside_before = OutsideDetailed(scene);
  }

  harness::RunResult Run(const Variant& v, const std::string& threads) {
    harness::RunSpec job;
    job.env[harness::kThreadsVariable] = threads;
    job.out = v.out;
    job.stdin_data = v.input;
    job.timeout = std::chrono::milliseconds(30000);
    return scene.Run(*v.edition, v.args, {}, job);
  }
};

// What differs between the two runs and their trees, "" when nothing.
std::string Compare(const Copy& one, const harness::RunResult& r1, const Copy& many,
                    const harness::RunResult& rn) {
  std::string diff;
  if (r1.timed_out || rn.timed_out) diff += "a run timed out\n";
  if (r1.exit_code != rn.exit_code || r1.signal != rn.signal)
    diff += "ended: " + harness::Describe(r1) + " single-threaded, " + harness::Describe(rn) +
            " with threads\n";
  if (r1.out != rn.out)
    diff += "output single-threaded:\n" + r1.out + "\noutput with threads:\n" + rn.out + "\n";
  if (r1.err != rn.err) diff += "standard error: \"" + r1.err + "\" vs \"" + rn.err + "\"\n";
  const auto left1 = harness::DetailedSnapshot(one.scene.work());
  const auto leftn = harness::DetailedSnapshot(many.scene.work());
  if (left1 != leftn) {
    std::vector<std::string> only1, onlyn;
    std::set_difference(left1.begin(), left1.end(), leftn.begin(), leftn.end(),
                        std::back_inserter(only1));
    std::set_difference(leftn.begin(), leftn.end(), left1.begin(), left1.end(),
                        std::back_inserter(onlyn));
    diff += "left by the single-threaded run alone:\n";
    for (const auto& e : only1) diff += "  " + e + "\n";
    diff += "left by the run with threads alone:\n";
    for (const auto& e : onlyn) diff += "  " + e + "\n";
  }
  if (OutsideDetailed(one.scene) != one.outside_before)
    diff += "the single-threaded run changed something outside the tree\n";
  if (OutsideDetailed(many.scene) != many.outside_before)
    diff += "the run with threads changed something outside the tree\n";
  return diff;
}

class Equivalence : public testing::TestWithParam<Variant> {};

TEST_P(Equivalence, RandomTreesEndAlikeWithOneThreadAndWithMany) {
  {
    harness::TempDir probe;
    if (!harness::SupportsUserXattr(probe.path()))
      return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs,
                                         "no user.* extended attributes in " + probe.path());
    // The trees' immutable files are then built as plain ones: the run goes
    // on without them, and says so.
    if (!harness::SupportsImmutable(probe.path()))
      harness::SkipUnlessRequired(
          harness::HostNeed::kImmutable,
          "no immutable flag in " + probe.path() + ": the trees' immutable files are plain ones");
  }
  const Variant& v = GetParam();
  const int only = EnvNumber("PURGDIR_TEST_SEED", -1);
  const int count = only >= 0 ? 1 : EnvNumber("PURGDIR_TEST_TREES", kDefaultTrees);
  int failures = 0;
  for (int i = 0; i < count && failures < 3; ++i) {
    const auto seed = static_cast<std::uint32_t>(only >= 0 ? only : i + 1);
    const harness::RandomTree tree = harness::MakeRandomTree(seed);
    const std::string threads = kThreadCounts[seed % std::size(kThreadCounts)];
    Copy one(tree);
    Copy many(tree);
    ASSERT_EQ(harness::DetailedSnapshot(one.scene.work()),
              harness::DetailedSnapshot(many.scene.work()))
        << "the two copies differ before any run; " << harness::Describe(tree);
    const harness::RunResult r1 = one.Run(v, "1");
    const harness::RunResult rn = many.Run(v, threads);
    const std::string diff = Compare(one, r1, many, rn);
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << v.name << " with PURGDIR_THREADS=" << threads
                    << " (rerun: PURGDIR_TEST_SEED=" << seed << ")\n"
                    << diff << harness::Describe(tree);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Equivalence, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
