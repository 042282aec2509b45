// Both programs against the models of their walks on seeded random trees.
// Each tree is built on disk, listed in the host's order for the model, and
// purged by the real program in verbose mode; the program's output, exit
// code, the tree it left (with the attributes of what is left) and the
// report of what is left (PURGDIR_REPORT, each entry with its reason) must
// be the model's, and nothing outside the tree may change.
//
// PURGDIR_MODEL_SEED=n reruns the one tree of seed n; PURGDIR_MODEL_TREES=n
// sets how many trees each edition gets (seeds 1 to n).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>

#include "../dos/banner.h"
#include "../hostile/scene.h"
#include "../os2/banner.h"
#include "build_tree.h"
#include "dos_walk_model.h"
#include "faults.h"
#include "harness/host_needs.h"
#include "harness/left_lines.h"
#include "os2_walk_model.h"
#include "random_tree.h"

namespace model {
namespace {

constexpr std::uint32_t kDefaultTrees = 150;
constexpr int kFailuresShown = 3;  // failing trees reported in full per test

std::vector<std::uint32_t> Seeds() {
  if (const char* one = std::getenv("PURGDIR_MODEL_SEED"); one && *one)
    return {static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10))};
  std::uint32_t n = kDefaultTrees;
  if (const char* trees = std::getenv("PURGDIR_MODEL_TREES"); trees && *trees)
    n = static_cast<std::uint32_t>(std::strtoul(trees, nullptr, 10));
  std::vector<std::uint32_t> seeds;
  for (std::uint32_t s = 1; s <= n; ++s) seeds.push_back(s);
  return seeds;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "    " + l + "\n";
  return s;
}

// The output split at its CR LF line ends, for a readable difference.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  if (from < text.size()) lines.push_back(text.substr(from) + "<no line end>");
  return lines;
}

// Takes the banner lines off the front of a run's output lines; false when
// they are not there.
bool DropHead(std::vector<std::string>& lines, const std::string& head) {
  const std::vector<std::string> want = SplitLines(head);
  if (lines.size() < want.size() || !std::equal(want.begin(), want.end(), lines.begin()))
    return false;
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(want.size()));
  return true;
}

// Lists the model's and the program's versions when they differ.
void Compare(const std::string& what, const std::vector<std::string>& model,
             const std::vector<std::string>& program, std::string& differences) {
  if (model == program) return;
  std::size_t first = 0;
  while (first < model.size() && first < program.size() && model[first] == program[first]) ++first;
  differences += what + " differ from line " + std::to_string(first + 1) + "\n  model:\n" +
                 Joined(model) + "  program:\n" + Joined(program);
}

// The record and permission bits of everything below `start` but links:
// the form of Tree::LeftAttributes.
std::vector<std::string> DiskAttributes(const std::string& start) {
  std::vector<std::string> out;
  for (std::string rel : harness::Snapshot(start)) {
    if (rel.find("->") != std::string::npos) continue;
    if (rel.back() == '/') rel.pop_back();
    struct stat st;
    if (lstat((start + "/" + rel).c_str(), &st) != 0) continue;
    const std::string record = harness::GetDosAttrib(start + "/" + rel);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    out.push_back(rel + " " + (record.empty() ? "-" : record) + " " + mode);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> Faults(const TreePlan& plan) {
  std::map<std::string, std::string> f;
  if (!plan.failing_rmdir.empty()) {
    f[faults::kRmdirErrno] = "EIO";
    f[faults::kRmdirName] = plan.failing_rmdir;
  }
  if (!plan.failing_unlink.empty()) {
    f[faults::kUnlinkErrno] = "EIO";
    f[faults::kUnlinkName] = plan.failing_unlink;
  }
  return f;
}

std::string CommandLine(const char* program, const std::vector<std::string>& args) {
  std::string s = program;
  for (const auto& a : args) s += " " + a;
  return s;
}

// What every run must leave outside the tree.
void CompareOutside(const hostile::Scene& s, std::string& differences) {
  Compare("the entries outside the tree", hostile::Scene::Canaries(), s.Outside(), differences);
  if (harness::ReadFile(s.at("out/canary")) != "out") differences += "the outside canary changed\n";
}

// The report of what is left that a run is asked for, in a directory of
// its own beside the scene (nothing outside the tree may change).
class AskedReport {
 public:
  explicit AskedReport(harness::RunSpec& job) { job.env["PURGDIR_REPORT"] = path(); }
  std::string path() const { return dir_.path() + "/left.tsv"; }

 private:
  harness::TempDir dir_;
};

// The path of a report line, "REASON<TAB>PATH".
std::string ReportedPath(const std::string& line) { return line.substr(line.find('\t') + 1); }

// The report against the model's reasons: the same lines (compared in the
// order of their paths), each directory listed before what it holds.
void CompareReport(const std::map<std::string, std::string>& reasons, const AskedReport& report,
                   std::string& differences) {
  if (!harness::Exists(report.path())) {
    differences += "no report was written\n";
    return;
  }
  const std::string text = harness::ReadFile(report.path());
  std::vector<std::string> model, program;
  for (const auto& [path, reason] : reasons)
    model.push_back(reason + "\t" + harness::ReportPath(path));
  std::set<std::string> listed;
  std::string early;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    program.push_back(ended ? line : line + "<no line end>");
    const std::string path = ReportedPath(line);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && !listed.count(path.substr(0, slash)))
      early += "    " + path + "\n";
    listed.insert(path);
  }
  const auto by_path = [](const std::string& a, const std::string& b) {
    return std::pair(ReportedPath(a), a) < std::pair(ReportedPath(b), b);
  };
  std::sort(model.begin(), model.end(), by_path);
  std::sort(program.begin(), program.end(), by_path);
  Compare("the report's lines (by path)", model, program, differences);
  if (!early.empty())
    differences += "the report lists before the directory that holds them:\n" + early;
}

// Reports one tree's differences in full, for the first few failing trees.
class Failures {
 public:
  void Add(const TreePlan& plan, const std::string& run, const std::string& differences) {
    if (differences.empty()) return;
    if (++count_ <= kFailuresShown)
      ADD_FAILURE() << "seed " << plan.seed << " (rerun with PURGDIR_MODEL_SEED=" << plan.seed
                    << "): " << run << "\n"
                    << differences << Describe(plan);
  }
  ~Failures() {
    if (count_ > kFailuresShown)
      ADD_FAILURE() << count_ - kFailuresShown << " further runs differed from the model";
  }

 private:
  int count_ = 0;
};

// How the models' runs went, printed at the end of a test; over the
// default seeds each kind of run must have come (ExpectEveryKind), so that
// a generator that stopped making some kind of tree fails the test.
class Tally {
 public:
  explicit Tally(const char* edition) : edition_(edition) {}
  // The kinds counted are exactly `kinds`, when the test ran the default
  // seeds on trees with attribute records (fewer trees, or a single one,
  // may lack some kinds).
  void ExpectEveryKind(const GeneratorOptions& options, const std::set<std::string>& kinds) const {
    if (!options.records || Seeds().size() < kDefaultTrees) return;
    std::set<std::string> counted;
    for (const auto& [what, n] : counts_) counted.insert(what);
    EXPECT_EQ(counted, kinds) << edition_ << ": the kinds of run the random trees gave";
  }
  void Count(const std::string& what) { ++counts_[what]; }
  void Reasons(const std::map<std::string, std::string>& reasons) {
    std::set<std::string> given;
    for (const auto& [path, reason] : reasons) given.insert(reason);
    for (const auto& reason : given) Count("a report giving " + reason);
  }
  void Lines(const std::vector<std::string>& lines) {
    std::set<std::string> searched;
    for (const auto& l : lines) {
      if (l.size() == 80) Count("a line as wide as the 80 characters shown");
      if (l.rfind("Searching Directory:", 0) == 0 && !searched.insert(l).second)
        Count("a directory entered again");
    }
  }
  ~Tally() {
    std::string s = std::string(edition_) + " runs:\n";
    for (const auto& [what, n] : counts_) s += "  " + std::to_string(n) + " " + what + "\n";
    std::cout << s;
  }

 private:
  const char* edition_;
  std::map<std::string, int> counts_;
};

Outside OutsideOf(const hostile::Scene& s) { return {s.at("out/canary"), s.at("out/KEEP")}; }

void RunDos(const TreePlan& plan, const DosRun& run, Failures& failures, Tally& tally) {
  hostile::Scene s;
  Tree tree;
  try {
    tree = BuildTree(plan, s.work(), OutsideOf(s));
  } catch (const harness::FixtureError& e) {
    ADD_FAILURE() << "broken fixture, seed " << plan.seed << ": " << e.what();
    return;
  }
  const DosOutcome expected = DosModel(tree, run);
  tally.Count("exit " + std::to_string(expected.exit_code));
  tally.Lines(expected.lines);
  tally.Reasons(expected.reasons);
  std::vector<std::string> args = {"-v", run.turbo ? "-t+" : "-t-"};
  if (run.current_directory) args.push_back("-c");
  if (!run.answer) args.push_back("-n");
  harness::RunSpec job;
  job.stdin_data = run.answer ? "y\ny\n" : "";
  const AskedReport report(job);
  const harness::RunResult r = s.Run(hostile::kDos, args, Faults(plan), job);

  std::string differences;
  if (r.exit_code != expected.exit_code)
    differences += "exit code: model " + std::to_string(expected.exit_code) + ", program " +
                   harness::Describe(r) + "\n";
  std::vector<std::string> program = SplitLines(r.out);
  if (!DropHead(program, dos::kHead)) differences += "the banner differs\n";
  Compare("standard output lines", expected.lines, program, differences);
  // Every failure of these runs is an injected EIO.
  std::vector<harness::FailedLine> failed;
  for (const FailedEntry& f : expected.failed)
    failed.push_back({s.work() + "/" + f.path, harness::HostReason(EIO, f.number)});
  const std::string err = harness::CannotRemoveLines("purgdir-dos", failed);
  if (r.err != err)
    differences += "standard error: model \"" + err + "\", program \"" + r.err + "\"\n";
  Compare("the entries left", tree.Left(), harness::Snapshot(s.work()), differences);
  Compare("the attributes left", tree.LeftAttributes(), DiskAttributes(s.work()), differences);
  CompareReport(expected.reasons, report, differences);
  CompareOutside(s, differences);
  failures.Add(plan, CommandLine("purgdir-dos", args), differences);
}

void RunOs2(const TreePlan& plan, const Os2Run& run, Failures& failures, Tally& tally) {
  hostile::Scene s;
  Tree tree;
  try {
    tree = BuildTree(plan, s.work(), OutsideOf(s));
  } catch (const harness::FixtureError& e) {
    ADD_FAILURE() << "broken fixture, seed " << plan.seed << ": " << e.what();
    return;
  }
  const Os2Outcome expected = Os2Model(tree, run);
  tally.Count("exit " + std::to_string(expected.exit_code) +
              (expected.reported_after_walk ? " after the walk" : ""));
  tally.Lines(expected.lines);
  tally.Reasons(expected.reasons);
  std::vector<std::string> args = {"-n", "-v"};
  if (run.current_directory) args.push_back("-c");
  harness::RunSpec job;
  const AskedReport report(job);
  const harness::RunResult r = s.Run(hostile::kOs2, args, Faults(plan), job);

  std::string differences;
  if (r.exit_code != expected.exit_code)
    differences += "exit code: model " + std::to_string(expected.exit_code) + ", program " +
                   harness::Describe(r) + "\n";
  std::vector<std::string> program = SplitLines(r.out);
  if (!DropHead(program, os2::expected::kBanner)) differences += "the banner differs\n";
  Compare("standard output lines", expected.lines, program, differences);
  std::vector<harness::FailedLine> failed;
  for (const Os2FailedEntry& f : expected.failed)
    failed.push_back({s.work() + "/" + f.path, f.reason});
  const std::string err = expected.err + harness::CannotRemoveLines("purgdir-os2", failed);
  if (r.err != err)
    differences += "standard error: model \"" + err + "\", program \"" + r.err + "\"\n";

  std::vector<std::string> left = tree.Left(), attributes = tree.LeftAttributes();
  if (expected.errorinf_dir >= 0) {
    const std::string rel = tree.Rel(expected.errorinf_dir);
    const std::string file = (rel.empty() ? "" : rel + "/") + "ERRORINF.$$$";
    left.push_back(file);
    std::sort(left.begin(), left.end());
    // The location groups are the program's own; the exit code in hex, an
    // empty module line (the program lies outside the drive) and 1Ah.
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(expected.exit_code));
    const std::regex form("[0-9A-F]{4}/[0-9A-F]{4}:[0-9A-F]{4} " + std::string(code) +
                          "\r\n\r\n\x1A");
    const std::string host = s.work() + "/" + file;
    if (!harness::Exists(host))
      differences += "no " + file + "\n";
    else if (!std::regex_match(harness::ReadFile(host), form))
      differences += file + " holds \"" + harness::ReadFile(host) + "\"\n";
  }
  std::vector<std::string> disk_attributes = DiskAttributes(s.work());
  std::erase_if(disk_attributes,
                [](const std::string& l) { return l.find("ERRORINF.$$$ ") != std::string::npos; });
  Compare("the entries left", left, harness::Snapshot(s.work()), differences);
  Compare("the attributes left", attributes, disk_attributes, differences);
  CompareReport(expected.reasons, report, differences);
  CompareOutside(s, differences);
  failures.Add(plan, CommandLine("purgdir-os2", args), differences);
}

GeneratorOptions Options(bool attributed_files) {
  hostile::Scene probe;
  GeneratorOptions o;
  o.records = harness::SupportsUserXattr(probe.base());
  if (!o.records)
    harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs,
                                "the trees have no attribute records: the file system of the "
                                "temporary directory keeps no user extended attributes");
  o.attributed_files = attributed_files;
  return o;
}

// Every tree with turbo on and off, with and without -c, asking nothing;
// and once answering both questions, which shows the statistics.
TEST(ModelAgainstPrograms, DosOnRandomTrees) {
  const GeneratorOptions options = Options(true);
  Failures failures;
  Tally tally("DOS");
  for (const std::uint32_t seed : Seeds()) {
    const TreePlan plan = RandomTree(seed, options);
    const int error = 162;  // EIO: general failure
    for (const bool turbo : {true, false})
      for (const bool c : {false, true})
        RunDos(plan, {turbo, c, false, plan.failing_rmdir, error, plan.failing_unlink}, failures,
               tally);
    RunDos(plan,
           {seed % 2 == 0, seed % 4 >= 2, true, plan.failing_rmdir, error, plan.failing_unlink},
           failures, tally);
  }
  // Every reason of the report but "not-reached": the DOS walk reaches
  // all that no rule keeps, as no search of these trees fails.
  tally.ExpectEveryKind(
      options,
      {"a directory entered again", "a line as wide as the 80 characters shown",
       "a report giving dot-name", "a report giving failed:EIO:162", "a report giving holds-kept",
       "a report giving own-file", "a report giving start-subdirectory",
       "a report giving unlistable-name", "exit 0", "exit 162"});
}

// Every tree with and without -c. Half the trees hold no hidden, system or
// read-only file, so that the walk goes to its end there.
TEST(ModelAgainstPrograms, Os2OnRandomTrees) {
  const GeneratorOptions options = Options(true);
  Failures failures;
  Tally tally("OS/2");
  for (const std::uint32_t seed : Seeds()) {
    const TreePlan plan = RandomTree(seed, options);
    const int error = 31;  // EIO: general failure
    for (const bool c : {false, true})
      RunOs2(plan, {c, plan.failing_rmdir, error, plan.failing_unlink}, failures, tally);
  }
  // The 80-character lines, each way a run ends: completed, the SYSTEM or
  // HIDDEN stop (6), and the RmDir (178) and GetDir (179) reports, at once
  // or after the walk; and every reason of the report.
  tally.ExpectEveryKind(
      options,
      {"a line as wide as the 80 characters shown", "a report giving dot-name",
       "a report giving failed:EACCES:5", "a report giving failed:EIO:31",
       "a report giving failed:ENAMETOOLONG:111", "a report giving holds-kept",
       "a report giving not-reached", "a report giving own-file",
       "a report giving system-directory", "a report giving unlistable-name", "exit 0", "exit 178",
       "exit 178 after the walk", "exit 179", "exit 179 after the walk", "exit 6"});
}

}  // namespace
}  // namespace model
