// Runs with several threads must be indistinguishable from the
// single-threaded walk: on hundreds of random trees (harness/random_tree.h),
// each built twice, one copy purged with PURGDIR_THREADS=1 and the other
// with more threads leave the same entries with the same modes and records,
// write the same bytes (standard error names the same entries that stay,
// in the same order, each copy by its own paths) and the same report of
// what is left (PURGDIR_REPORT), and end with the same exit code; and
// neither touches anything outside the tree. The trees' failing names fail
// with errors of their own (a file's removal with EIO, a directory's with
// EBUSY, beside immutable files), so that which failure a run reports
// shows whether it took its subtrees' results in the walk's order.
//
// Alike is not enough: the single-threaded run must end as a run on such a
// tree may end, most trees must lose entries, the runs of one thread and
// those that keep the walk's order must remove entries on one thread, and
// the runs with threads of an edition that shares its walk must be seen on
// more than one and remove entries on more than one. The OS/2 runs stop
// at the first file that will not go (code 6) on a fair share of the trees
// and go to the end on a fair share (harness/random_tree.h places those
// files).
//
// PURGDIR_TEST_SEED=<n> runs the one tree of that seed (the seed is in
// every failure message); PURGDIR_TEST_TREES=<count> sets how many trees
// each case builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../os2/banner.h"
#include "faults.h"
#include "harness/host_needs.h"
#include "harness/random_tree.h"
#include "harness/sanitizers.h"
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
  bool shared;        // with threads, the walk is shared among them
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// The runs that write nothing during the walk (no -v, or output on the NUL
// device) and the ordered ones (verbose DOS, -t- too, and OS/2).
const Variant kVariants[] = {
    {"DosNoPrompt", &kDos, {"-n"}, harness::Sink::Pipe, "", true},
    {"DosNoPromptStartFiles", &kDos, {"-n", "-c"}, harness::Sink::Pipe, "", true},
    {"DosBothAnsweredToFile", &kDos, {"-c"}, harness::Sink::File, "y\ny\n", true},
    {"DosVerboseOnNul", &kDos, {"-n", "-v", "-c"}, harness::Sink::DevNull, "", true},
    {"DosVerbose", &kDos, {"-n", "-v"}, harness::Sink::Pipe, "", false},
    {"DosTurboOffVerboseToFile", &kDos, {"-n", "-t-", "-v", "-c"}, harness::Sink::File, "", false},
    {"Os2NoPromptShared", &kOs2, {"-n"}, harness::Sink::Pipe, "", true},
    {"Os2NoPromptStartFilesShared", &kOs2, {"-n", "-c"}, harness::Sink::Pipe, "", true},
    {"Os2Verbose", &kOs2, {"-n", "-v"}, harness::Sink::Pipe, "", false},
};

// The failures the trees' failing names are given, and the exit codes the
// DOS edition ends with for them and for an immutable file. Not under
// ThreadSanitizer: the faults library keeps its bookkeeping of descriptors
// unguarded (it is built for the fault, not for threads), and the
// sanitizer would report that library's races as the program's; there the
// names are plain entries.
const std::map<std::string, std::string> kFailures =
    harness::kThreadSanitizer
        ? std::map<std::string, std::string>{}
        : std::map<std::string, std::string>{
              {faults::kUnlinkName, harness::RandomTreeShape{}.failing_file},
              {faults::kUnlinkErrno, "EIO"},
              {faults::kRmdirName, harness::RandomTreeShape{}.failing_directory},
              {faults::kRmdirErrno, "EBUSY"},
          };
const int kDosFailureCodes[] = {5, 16, 162};

// The failures of `v`'s runs. A shared OS/2 run goes without the failing
// file's EIO: that failure comes only when the file's unlink is made, so
// no look ahead can find it before the threads purge what follows it,
// where the file's attributes (and the failing directory's EBUSY, which
// stops nothing) are known ahead.
std::map<std::string, std::string> FailuresOf(const Variant& v) {
  std::map<std::string, std::string> failures = kFailures;
  if (v.edition == &kOs2 && v.shared) {
    failures.erase(faults::kUnlinkName);
    failures.erase(faults::kUnlinkErrno);
  }
  return failures;
}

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
  harness::TempDir report_dir;  // apart from the scene, which must not change outside the tree

  std::string report() const { return report_dir.path() + "/left.tsv"; }
  std::string Err(const harness::RunResult& r) const { return scene.WithoutBase(r.err); }

  explicit Copy(const harness::RandomTree& tree) {
    harness::BuildRandomTree(scene.work(), scene.at("out"), tree, guard);
    outside_before = OutsideDetailed(scene);
  }

  harness::RunResult Run(const Variant& v, const std::string& threads) {
    harness::RunSpec job;
    job.env[harness::kThreadsVariable] = threads;
    job.env["PURGDIR_REPORT"] = report();
    job.out = v.out;
    job.stdin_data = v.input;
    job.timeout = std::chrono::milliseconds(30000);
    scene.LogRemovers(job);
    return scene.Run(*v.edition, v.args, FailuresOf(v), job);
  }
};

// What is wrong with how a run on a random tree ended, "" when nothing: it
// must end as such a run may, by its exit code and the last it wrote (where
// that is seen), and write nothing to standard error but an OS/2 report's
// line. DOS completes, or ends with the runtime error of what a failure
// left. OS/2 completes, stops at a file that will not go (6), at a
// directory that stays (178, its RmDir report, a line cut at 80
// characters) or at a path too long for its current-directory query (179,
// the GetDir report).
// Whether `err` is what a failure ending adds to standard error: one or
// more lines naming what stays (`program`: cannot remove 'PATH': REASON),
// and perhaps the count of the rest last; none where `may_be_empty` (an
// OS/2 report of a directory that stays only for what a rule keeps in it).
bool NamesWhatStays(std::string_view err, const std::string& program, bool may_be_empty = false) {
  if (err.empty()) return may_be_empty;
  if (err.back() != '\n') return false;
  bool counted = false;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    const std::string_view line = err.substr(at, end - at);
    at = end + 1;
    if (counted) return false;  // the count comes last
    if (line.rfind(program + ": cannot remove '", 0) == 0 && line.find("': ") != line.npos)
      continue;
    const std::string_view more = " more entries left behind";
    if (line.rfind(program + ": ", 0) == 0 && line.size() > more.size() &&
        line.substr(line.size() - more.size()) == more) {
      counted = true;
      continue;
    }
    return false;
  }
  return true;
}

std::string BadEnding(const Variant& v, const harness::RunResult& r) {
  const std::string how = harness::Describe(r) + ", output ending \"" +
                          r.out.substr(r.out.size() > 120 ? r.out.size() - 120 : 0) +
                          "\", standard error \"" + r.err + "\"";
  if (r.timed_out || r.signal) return how;
  const bool seen = v.out != harness::Sink::DevNull;
  if (r.exit_code == 0) {
    if (!r.err.empty()) return how;
    return !seen || EndsWith(r.out, kCompleted) ? "" : how;
  }
  if (v.edition == &kDos) {
    if (!NamesWhatStays(r.err, "purgdir-dos")) return how;
    if (std::find(std::begin(kDosFailureCodes), std::end(kDosFailureCodes), r.exit_code) ==
        std::end(kDosFailureCodes))
      return how;
    return !seen || EndsWith(r.out, DosLeftBehind(r.exit_code)) ? "" : how;
  }
  const bool verbose = std::find(v.args.begin(), v.args.end(), "-v") != v.args.end();
  const std::string last = r.out.substr(r.out.rfind("\r\n", r.out.size() - 3) + 2);
  const std::string report_line = "Runtime Error - ERRORINF.$$$ Created\r\n";
  const bool reported =
      r.err.rfind(report_line, 0) == 0 &&
      NamesWhatStays(std::string_view(r.err).substr(report_line.size()), "purgdir-os2", true);
  switch (r.exit_code) {
    case 6:  // after the banner alone, when nothing is written during the walk
      return EndsWith(r.out, kSystemOrHidden) &&
                     (verbose || r.out == os2::expected::kBanner + kSystemOrHidden) &&
                     NamesWhatStays(r.err, "purgdir-os2")
                 ? ""
                 : how;
    case 178: return reported && last.rfind("RmDir: \\", 0) == 0 ? "" : how;
    case 179: return reported && last == "GetDir: . Dos Error Code 111\r\n" ? "" : how;
    default: return how;
  }
}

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
  if (one.Err(r1) != many.Err(rn))
    diff += "standard error: \"" + one.Err(r1) + "\" vs \"" + many.Err(rn) + "\"\n";
  const std::string report1 = harness::Exists(one.report()) ? harness::ReadFile(one.report()) : "-";
  const std::string reportn =
      harness::Exists(many.report()) ? harness::ReadFile(many.report()) : "-";
  if (report1 == "-" || report1 != reportn)
    diff += "report single-threaded:\n" + report1 + "\nreport with threads:\n" + reportn + "\n";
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
  int shrunk = 0, on_threads = 0, shared = 0, trees = 0, stopped = 0;
  for (int i = 0; i < count && failures < 3; ++i, ++trees) {
    const auto seed = static_cast<std::uint32_t>(only >= 0 ? only : i + 1);
    const harness::RandomTree tree = harness::MakeRandomTree(seed);
    const std::string threads = kThreadCounts[seed % std::size(kThreadCounts)];
    Copy one(tree);
    Copy many(tree);
    const auto before = harness::DetailedSnapshot(one.scene.work());
    ASSERT_EQ(before, harness::DetailedSnapshot(many.scene.work()))
        << "the two copies differ before any run; " << harness::Describe(tree);
    const harness::RunResult r1 = one.Run(v, "1");
    const harness::RunResult rn = many.Run(v, threads);
    std::string diff = Compare(one, r1, many, rn);
    const std::string ending = BadEnding(v, r1);
    if (!ending.empty()) diff += "the single-threaded run ended as no run may: " + ending + "\n";
    if (r1.peak_threads > harness::kLoneThreads)
      diff +=
          "the single-threaded run was seen on " + std::to_string(r1.peak_threads) + " threads\n";
    if (one.scene.OtherRemovers() != 0)
      diff += "the single-threaded run removed entries on more than one thread\n";
    const int removers = many.scene.OtherRemovers();
    if (!v.shared && removers != 0)
      diff += "the walk with threads, which keeps its order, removed entries on " +
              std::to_string(removers + 1) + " threads\n";
    if (removers > 0) ++shared;
    if (r1.exit_code == 6) ++stopped;
    if (harness::DetailedSnapshot(one.scene.work()).size() < before.size()) ++shrunk;
    if (rn.peak_threads > harness::kLoneThreads) ++on_threads;
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << v.name << " with PURGDIR_THREADS=" << threads
                    << " (rerun: PURGDIR_TEST_SEED=" << seed << ")\n"
                    << diff << harness::Describe(tree);
    }
  }
  std::printf(
      "%d trees: %d shrunk, %d stopped at a file (6); runs with threads: %d seen on more than "
      "one, %d removing on more than one\n",
      trees, shrunk, stopped, on_threads, shared);
  // Over many trees (not a single seed's rerun): most lose entries, and in
  // an edition that shares its walk, some runs with threads are seen on
  // more than one (the harness counts a run's threads now and then) and
  // remove entries on more than one (a tiny tree may be walked by the
  // first thread alone, which takes back what no other took yet); an OS/2
  // walk stops at a file that will not go on more than a fifth of the
  // trees, and on more than a fifth it does not.
  if (trees >= 20) {
    EXPECT_GT(shrunk * 2, trees) << "trees that lost entries";
    if (v.edition == &kOs2) {
      EXPECT_GT(stopped * 5, trees) << "trees whose OS/2 walk stopped at a file (6)";
      EXPECT_GT((trees - stopped) * 5, trees) << "trees whose OS/2 walk did not stop at a file";
    }
    if (v.shared) {
      EXPECT_GT(on_threads, 0) << "no run with threads was seen on more than one";
      // An OS/2 run shares only what comes after its first erase and before
      // the first entry that could end it: on these small trees, with their
      // many files that will not go, fewer runs reach another thread.
      const int share = v.edition == &kOs2 ? 10 : 4;
      EXPECT_GT(shared * share, trees) << "runs with threads that removed entries on more than one";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Equivalence, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
