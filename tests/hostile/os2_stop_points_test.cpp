// OS/2 runs that write nothing during the walk (-n, -n -c) on small trees
// holding one file that will not go at a chosen place of the walk's order:
// deep in the first subtree walked, in a later sibling, at the end of the
// last one, among the start's own files, behind a directory of 20,000
// files (much for a look ahead to go through). The run with eight threads
// must end as the run with one: the same bytes on standard output and
// standard error, the same exit code, the same report of what is left and
// the same tree left; and each ends as the walk's order says: exit 6 at
// the file, everything the walk meets before it gone, the file and all
// after it still there, nothing outside the tree touched.
//
// A file whose unlink fails only when it is made (an injected EIO) stops
// the run the same way: with eight threads the output is that of one, the
// file stays, and what the walk meets before it is gone.
//
// The single-threaded run removes entries on one thread; with eight, the
// run behind the large directory removes them on more than one: the files
// before the stop go ahead of the walk.
//
// Registered as root and as the ordinary user (*.as_user).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "../os2/banner.h"
#include "faults.h"
#include "harness/host_needs.h"
#include "harness/left_lines.h"
#include "harness/random_tree.h"
#include "outside_detailed.h"
#include "scene.h"

namespace hostile {
namespace {

constexpr int kTops = 6;            // T0..T5 below the start
constexpr int kLargeFiles = 20000;  // in H/BIG
const char kFailingName[] = "EIOFILE";

// How the chosen file is made to stop the walk.
enum class Stop { Hidden, System, ReadOnlyRecord, NoWriteBit, Immutable, FailingUnlink };

// Where the chosen file lies (the walk's order decides which of T0..T5
// comes first: the host's order of the start).
enum class Where {
  FirstSubtreeDeep,   // the middle file of the deepest level of the first top walked
  LaterSibling,       // the middle file of the second level of the fourth top
  LastSubtreeEnd,     // the last file of the last top walked (its own files come last)
  SecondSubtreeDeep,  // the middle file of the deepest level of the second top
  StartFiles,         // the middle one of the start's own files
  AfterLarge,         // the middle one of H's own files, after H/BIG
};

// T0..T5, each with five files at each of three levels (Ti, Ti/A,
// Ti/A/B), six files of the start's own, and for AfterLarge a top H
// holding BIG of 20,000 files and five files of its own.
void MakeLevels(const std::string& work, bool large) {
  std::vector<std::string> lines;
  for (int t = 0; t < kTops; ++t) {
    const std::string top = "T" + std::to_string(t);
    for (const std::string& d : {top, top + "/A", top + "/A/B"})
      for (int f = 0; f < 5; ++f) lines.push_back(d + "/f" + std::to_string(f) + "=data");
  }
  for (int f = 0; f < 6; ++f) lines.push_back("s" + std::to_string(f) + "=own");
  if (large) {
    for (int f = 0; f < 5; ++f) lines.push_back("H/h" + std::to_string(f) + "=data");
    for (int f = 0; f < kLargeFiles; ++f) lines.push_back("H/BIG/e" + std::to_string(f));
  }
  harness::MakeTree(work, lines);
}

// What the walk meets, in its order, below `rel` ("" the start): every
// subdirectory (in the host's order) with all it holds, then the
// directory itself gone, then the directory's files. The start's own
// files come last, with -c.
void WalkOrder(const std::string& work, const std::string& rel, bool start_files,
               std::vector<std::string>& out) {
  const std::string dir = rel.empty() ? work : work + "/" + rel;
  const std::vector<std::string> names = harness::ListOrder(dir);
  std::vector<std::string> files;
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    if (harness::Exists(work + "/" + r + "/.")) {
      WalkOrder(work, r, start_files, out);
      out.push_back(r + "/");
    } else {
      files.push_back(r);
    }
  }
  if (!rel.empty() || start_files) out.insert(out.end(), files.begin(), files.end());
}

std::string Middle(const std::vector<std::string>& names) { return names[names.size() / 2]; }

// The directories of the start in the walk's order (T0..T5, H).
std::vector<std::string> Tops(const std::string& work) {
  std::vector<std::string> tops;
  for (const std::string& name : harness::ListOrder(work))
    if (name[0] == 'T' || name == "H") tops.push_back(name);
  return tops;
}

// The file of `where` in this tree, below the start.
std::string Chosen(const std::string& work, Where where) {
  const std::vector<std::string> tops = Tops(work);
  const auto files_of = [&work](const std::string& dir) {
    std::vector<std::string> files;
    for (const std::string& name : harness::ListOrder(work + "/" + dir))
      if (!harness::Exists(work + "/" + dir + "/" + name + "/.")) files.push_back(dir + "/" + name);
    return files;
  };
  switch (where) {
    case Where::FirstSubtreeDeep: return Middle(files_of(tops.front() + "/A/B"));
    case Where::LaterSibling: return Middle(files_of(tops[3] + "/A"));
    case Where::LastSubtreeEnd: return files_of(tops.back()).back();
    case Where::SecondSubtreeDeep: return Middle(files_of(tops[1] + "/A/B"));
    case Where::AfterLarge: return Middle(files_of("H"));
    case Where::StartFiles: {
      std::vector<std::string> own;
      for (const std::string& name : harness::ListOrder(work))
        if (name[0] == 's') own.push_back(name);
      return Middle(own);
    }
  }
  return "";
}

// One copy of a case's tree in a scene of its own (the same drive paths
// for every copy), the report of what is left beside it.
struct Copy {
  Scene scene;
  harness::ImmutableGuard guard;  // before the scene goes
  harness::TempDir report_dir;
  std::string chosen;  // the file that stops the walk, below the start
  std::vector<std::string> outside_before;

  std::string report() const { return report_dir.path() + "/left.tsv"; }
};

struct Outcome {
  harness::RunResult run;
  std::string err;  // with the scene's base written BASE
  std::string report;
  std::vector<std::string> left;  // DetailedSnapshot of the start
  int other_removers = 0;         // threads but the first that removed entries
};

struct StopCase {
  const char* name;
  Where where;
  Stop how;
  std::vector<std::string> args;
  bool reached;  // the walk meets the file (not so for the start's files without -c)
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase kCases[] = {
    {"FirstSubtreeDeepHidden", Where::FirstSubtreeDeep, Stop::Hidden, {"-n"}, true},
    {"LaterSiblingNoWriteBit", Where::LaterSibling, Stop::NoWriteBit, {"-n"}, true},
    {"LaterSiblingImmutable", Where::LaterSibling, Stop::Immutable, {"-n", "-c"}, true},
    {"LastSubtreeEndSystem", Where::LastSubtreeEnd, Stop::System, {"-n"}, true},
    {"StartFilesReadOnlyRecord", Where::StartFiles, Stop::ReadOnlyRecord, {"-n", "-c"}, true},
    {"StartFilesNotReachedWithoutC", Where::StartFiles, Stop::Hidden, {"-n"}, false},
    {"AfterLargeDirectoryHidden", Where::AfterLarge, Stop::Hidden, {"-n", "-c"}, true},
    {"SecondSubtreeDeepFailingUnlink", Where::SecondSubtreeDeep, Stop::FailingUnlink, {"-n"}, true},
};

// What standard error names for the stopping file.
std::string Reason(Stop how) {
  switch (how) {
    case Stop::Hidden: return "hidden";
    case Stop::System: return "system";
    case Stop::ReadOnlyRecord:
    case Stop::NoWriteBit: return "read-only";
    case Stop::Immutable: return harness::HostReason(EPERM, 5);
    case Stop::FailingUnlink: return harness::HostReason(EIO, 31);
  }
  return "";
}

class Os2StopPoints : public testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override {
    harness::TempDir probe;
    if (!harness::SupportsUserXattr(probe.path()))
      return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs,
                                         "no user.* extended attributes in " + probe.path());
    if (GetParam().how == Stop::Immutable && !harness::SupportsImmutable(probe.path()))
      return harness::SkipUnlessRequired(harness::HostNeed::kImmutable,
                                         "no immutable flag in " + probe.path());
  }

  // Builds the case's tree in `c` and makes its chosen file stop the walk
  // (the failing name is made there: a new name).
  static void Build(Copy& c, const StopCase& sc) {
    const std::string work = c.scene.work();
    MakeLevels(work, sc.where == Where::AfterLarge);
    c.chosen = Chosen(work, sc.where);
    const std::string path = work + "/" + c.chosen;
    switch (sc.how) {
      case Stop::Hidden: harness::SetDosAttrib(path, "0x2"); break;
      case Stop::System: harness::SetDosAttrib(path, "0x4"); break;
      case Stop::ReadOnlyRecord: harness::SetDosAttrib(path, "0x21"); break;
      case Stop::NoWriteBit: harness::Chmod(path, 0444); break;
      case Stop::Immutable:
        if (!harness::MakeImmutable(path, c.guard))
          throw harness::FixtureError("cannot make " + path + " immutable");
        break;
      case Stop::FailingUnlink:
        c.chosen = c.chosen.substr(0, c.chosen.rfind('/') + 1) + kFailingName;
        harness::MakeFile(work + "/" + c.chosen, "data");
        break;
    }
    c.outside_before = OutsideDetailed(c.scene);
  }

  static Outcome Run(Copy& c, const StopCase& sc, const char* threads) {
    harness::RunSpec job;
    job.env[harness::kThreadsVariable] = threads;
    job.env["PURGDIR_REPORT"] = c.report();
    job.user_extras.push_back(c.report_dir.path());  // the user's too, when the run is the user's
    c.scene.LogRemovers(job);
    job.timeout = std::chrono::milliseconds(60000);
    std::map<std::string, std::string> faults;
    if (sc.how == Stop::FailingUnlink)
      faults = {{faults::kUnlinkName, kFailingName}, {faults::kUnlinkErrno, "EIO"}};
    Outcome o;
    o.run = c.scene.Run(kOs2, sc.args, faults, job);
    o.err = c.scene.WithoutBase(o.run.err);
    o.report = harness::Exists(c.report()) ? harness::ReadFile(c.report()) : "-";
    o.left = harness::DetailedSnapshot(c.scene.work());
    o.other_removers = c.scene.OtherRemovers();
    return o;
  }
};

// One thread and eight end alike, and as the walk's order says.
TEST_P(Os2StopPoints, EightThreadsEndAsOneAtTheFileThatWillNotGo) {
  const StopCase& sc = GetParam();
  const bool start_files = std::find(sc.args.begin(), sc.args.end(), "-c") != sc.args.end();
  Copy one, many;
  Build(one, sc);
  Build(many, sc);
  ASSERT_EQ(one.chosen, many.chosen) << "the two copies list differently";
  std::vector<std::string> order;
  WalkOrder(one.scene.work(), "", start_files, order);
  const Outcome r1 = Run(one, sc, "1");
  const Outcome r8 = Run(many, sc, "8");
  SCOPED_TRACE("the file that will not go: " + one.chosen);

  // The single-threaded run ends as the walk's order says.
  const auto stop = std::find(order.begin(), order.end(), one.chosen);
  if (sc.reached) {
    ASSERT_NE(stop, order.end());
    EXPECT_EQ(harness::Describe(r1.run), "exit 6") << r1.run.out << r1.run.err;
    EXPECT_EQ(r1.run.out, os2::expected::kBanner + kSystemOrHidden);
    EXPECT_EQ(r1.run.err,
              harness::CannotRemoveLines("purgdir-os2",
                                         {{one.scene.work() + "/" + one.chosen, Reason(sc.how)}}));
    if (sc.how == Stop::FailingUnlink) {
      EXPECT_NE(one.scene.FaultLog().find(std::string("unlink EIO ") + kFailingName),
                std::string::npos);
    }
  } else {
    EXPECT_EQ(harness::Describe(r1.run), "exit 0") << r1.run.out << r1.run.err;
    EXPECT_EQ(r1.run.out, os2::expected::kBanner + kCompleted);
    EXPECT_EQ(r1.run.err, "");
  }
  for (auto e = order.begin(); e != order.end(); ++e)
    EXPECT_EQ(harness::Exists(one.scene.work() + "/" + *e), e >= stop)
        << *e << (e >= stop ? " is gone, at or after the stop" : " stays, before the stop");
  EXPECT_EQ(OutsideDetailed(one.scene), one.outside_before);
  EXPECT_EQ(r1.other_removers, 0) << "the single-threaded run removed entries on several threads";
  if (sc.where == Where::AfterLarge) {
    EXPECT_GT(r8.other_removers, 0) << "the 20,000 files before the stop went on one thread";
  }

  // Eight threads: alike in every respect but the known limit of a
  // failure that comes only with the unlink, where what follows the file
  // is not asserted.
  EXPECT_EQ(harness::Describe(r8.run), harness::Describe(r1.run)) << r8.run.err;
  EXPECT_EQ(r8.run.out, r1.run.out);
  EXPECT_EQ(OutsideDetailed(many.scene), many.outside_before);
  if (sc.how == Stop::FailingUnlink) {
    EXPECT_TRUE(harness::Exists(many.scene.work() + "/" + many.chosen));
    for (auto e = order.begin(); e != stop; ++e)
      EXPECT_FALSE(harness::Exists(many.scene.work() + "/" + *e)) << *e << " stays with 8 threads";
    return;
  }
  EXPECT_EQ(r8.err, r1.err);
  EXPECT_EQ(r8.report, r1.report);
  EXPECT_EQ(r8.left, r1.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, Os2StopPoints, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StopCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
