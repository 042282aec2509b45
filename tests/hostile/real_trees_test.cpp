// Both programs on three trees as they lie on real machines (a node_modules,
// a git checkout, /usr/include), rebuilt from their manifests in a drive
// with canaries outside the tree and at the places the tree's links name
// outside it. Each run must leave exactly what the edition's rules keep,
// count what they say (DOS statistics), touch nothing outside, and end
// honestly: completed where only what is kept by a rule remains, the
// failure ending where something it was asked to remove is still there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>

#include "faults.h"
#include "harness/manifest.h"
#include "real_tree_rules.h"
#include "scene.h"

namespace hostile {
namespace {

struct Tree {
  const char* name;
  const char* file;
};

const Tree kTrees[] = {
    {"NodeModules", "node-modules.tsv.gz"},
    {"GitCheckout", "git-checkout.tsv.gz"},
    {"UsrInclude", "usr-include.tsv.gz"},
};

struct Row {
  const char* name;
  Edition edition;
  std::vector<std::string> args;
  bool answered = false;  // DOS: asked both questions, answers yes, statistics shown
  bool failing = false;   // DOS: the removal of one file deep in the tree fails (EIO)
};

void PrintTo(const Tree& t, std::ostream* os) { *os << t.name; }
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"DosNoPrompt", kDos, {"-n"}},
    {"DosVerboseAnswered", kDos, {"-v"}, true},
    {"DosVerboseAnsweredFiles", kDos, {"-v", "-c"}, true},
    {"DosFileRemovalFails", kDos, {"-n", "-c"}, false, true},
    {"Os2NoPrompt", kOs2, {"-n"}},
    {"Os2NoPromptFiles", kOs2, {"-n", "-c"}},
};

// Each manifest is read once per test program. A manifest that cannot be
// read is a broken fixture: the test says so instead of failing a check.
const harness::Manifest& Load(const Tree& t) {
  static std::map<std::string, std::unique_ptr<harness::Manifest>> cache;
  auto& slot = cache[t.file];
  if (!slot)
    slot = std::make_unique<harness::Manifest>(
        harness::ReadManifest(std::string(PURGDIR_TREES) + "/" + t.file));
  return *slot;
}

// `path` with "." and ".." resolved by the names alone, as an absolute path.
std::string Lexical(const std::string& path) {
  std::vector<std::string> names;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(from, slash - from);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    from = slash + 1;
  }
  std::string out;
  for (const auto& n : names) out += "/" + n;
  return out.empty() ? "/" : out;
}

bool Below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// What a link names outside the tree gets a canary: a directory with a
// file, which a walk that followed the link would empty. Only places inside
// the scene's own directory; links leading further out name nothing.
void PlantLinkTargets(const Scene& s, const harness::Manifest& m,
                      const harness::RebuildOptions& options) {
  for (const auto& e : m.entries) {
    if (e.kind != 'l') continue;
    std::string target = harness::RebuiltTarget(e, options);
    if (target[0] != '/') {
      const std::size_t slash = e.path.rfind('/');
      const std::string dir =
          s.work() + (slash == std::string::npos ? "" : "/" + e.path.substr(0, slash));
      target = dir + "/" + target;
    }
    target = Lexical(target);
    if (Below(target, s.work()) || target == s.work() || !Below(target, s.base())) continue;
    if (!harness::Exists(target)) harness::MakeFile(target + "/canary", "link target");
  }
}

// The lines that differ, a few of each side, for a readable failure.
std::string Difference(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual) {
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return "";
  std::string out = std::to_string(missing.size()) + " expected but gone, " +
                    std::to_string(extra.size()) + " left but not expected";
  for (std::size_t i = 0; i < missing.size() && i < 12; ++i) out += "\n  gone: " + missing[i];
  for (std::size_t i = 0; i < extra.size() && i < 12; ++i) out += "\n  left: " + extra[i];
  return out;
}

// The deepest file that the DOS walk must delete and whose name is that of
// no other file in the tree (the fault library matches the last name).
std::string FileToFail(const harness::Manifest& m) {
  std::map<std::string, int> uses;
  auto base = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  for (const auto& e : m.entries)
    if (e.kind != 'd') ++uses[base(e.path)];
  std::string pick;
  long depth = 0;
  for (const auto& e : m.entries) {
    if (e.kind != 'f' || uses[base(e.path)] != 1) continue;
    if (e.path[0] == '.' || e.path.find("/.") != std::string::npos) continue;
    const long d = std::count(e.path.begin(), e.path.end(), '/');
    if (d > depth) {
      depth = d;
      pick = e.path;
    }
  }
  return pick;
}

std::string Report(const DosCounts& c) {
  char lines[256];
  std::snprintf(lines, sizeof lines,
                "Result if running PURGDIR\r\n%s\r\n"
                "To be deleted  :%12llu Files\r\n"
                "To be removed  :%12llu Directories\r\n"
                "To be recovered:%12llu Bytes\r\n",
                std::string(25, '\xC4').c_str(), static_cast<unsigned long long>(c.files),
                static_cast<unsigned long long>(c.directories),
                static_cast<unsigned long long>(c.bytes));
  return lines;
}

std::string Tail(const std::string& out) {
  return out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
}

// The tree left, the exit code and the ending's lines against `expected`.
void ExpectOutcome(const Scene& s, const harness::RunResult& r, const RealTreeOutcome& expected) {
  const std::string left = Difference(expected.left, Left(s));
  EXPECT_TRUE(left.empty()) << "the tree left: " << left;
  EXPECT_EQ(r.exit_code, expected.exit_code) << harness::Describe(r) << "\n"
                                             << Tail(r.out) << r.err;
  switch (expected.ending) {
    case Ending::Completed:
      EXPECT_TRUE(EndsWith(r.out, kCompleted)) << Tail(r.out);
      EXPECT_EQ(r.err, "");
      break;
    case Ending::DosRuntimeError:
      EXPECT_TRUE(EndsWith(r.out, "\r\n" + expected.report + "\r\n")) << Tail(r.out);
      EXPECT_EQ(r.out.find("** Processing Completed **"), std::string::npos);
      break;
    case Ending::Os2Report: {
      EXPECT_TRUE(EndsWith(r.out, "\r\n" + expected.report + "\r\n")) << Tail(r.out);
      EXPECT_EQ(r.out.find("** Processing Completed **"), std::string::npos);
      EXPECT_EQ(r.err, "Runtime Error - ERRORINF.$$$ Created\r\n");
      // Its first line: the call site, then the exit code in four hex digits.
      const std::string file = s.work() + "/" + expected.errorinf_dir + "ERRORINF.$$$";
      EXPECT_TRUE(harness::Exists(file)) << file;
      if (harness::Exists(file)) {
        char code[8];
        std::snprintf(code, sizeof code, " %04X\r\n", static_cast<unsigned>(expected.exit_code));
        const std::string text = harness::ReadFile(file);
        EXPECT_EQ(text.find("\r\n"), 19u) << text;
        EXPECT_EQ(text.substr(14, 7), code) << text;
        EXPECT_EQ(text.back(), '\x1A');
      }
      break;
    }
  }
}

class RealTree : public testing::TestWithParam<std::tuple<Tree, Row>> {};

TEST_P(RealTree, LeavesWhatTheRulesKeepAndEndsHonestly) {
  const Tree& tree = std::get<0>(GetParam());
  const Row& row = std::get<1>(GetParam());
  const bool dos = std::string(row.edition.name) == "Dos";
  Scene s;
  const harness::Manifest* m = nullptr;
  harness::RebuildOptions options;
  options.absolute_targets_under = s.at("out/abs");
  try {
    m = &Load(tree);
    harness::RebuildManifest(*m, s.work(), options);
    PlantLinkTargets(s, *m, options);
  } catch (const harness::FixtureError& e) {
    FAIL() << "broken fixture, not a failed check: " << e.what();
  }
  const std::string rebuilt = Difference(harness::ManifestSnapshot(*m, options), Left(s));
  ASSERT_TRUE(rebuilt.empty()) << "the rebuild: " << rebuilt;
  const std::vector<std::string> outside = s.Outside();

  RealTreeRun rules;
  rules.current_directory = std::find(row.args.begin(), row.args.end(), "-c") != row.args.end();
  std::map<std::string, std::string> faults;
  if (row.failing) {
    rules.failing_file = FileToFail(*m);
    ASSERT_FALSE(rules.failing_file.empty());
    rules.failing_error = 162;  // EIO: a general failure
    faults[faults::kUnlinkErrno] = "EIO";
    faults[faults::kUnlinkName] = rules.failing_file.substr(rules.failing_file.rfind('/') + 1);
  }
  RealTreeOutcome expected;
  try {
    expected = dos ? DosOutcome(*m, options, rules)
                   : Os2Outcome(*m, options, rules, "WORK", [&](const std::string& dir) {
                       return harness::ListOrder(dir.empty() ? s.work() : s.work() + "/" + dir);
                     });
  } catch (const std::logic_error& e) {
    FAIL() << "these rules cannot tell how this tree's run ends: " << e.what();
  }

  harness::RunSpec job;
  job.timeout = std::chrono::milliseconds(300000);
  if (row.answered) job.stdin_data = "y\r\ny\r\n";
  const harness::RunResult r = s.Run(row.edition, row.args, faults, job);

  EXPECT_EQ(s.Outside(), outside) << "something outside the tree changed";
  if (row.answered) {
    const DosCounts counts = DosStatistics(*m, options, rules.current_directory);
    EXPECT_NE(r.out.find(Report(counts)), std::string::npos) << "expected the statistics\n"
                                                             << Report(counts) << "in\n"
                                                             << r.out.substr(0, 3000);
  }

  ExpectOutcome(s, r, expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, RealTree,
                         testing::Combine(testing::ValuesIn(kTrees), testing::ValuesIn(kRows)),
                         [](const testing::TestParamInfo<std::tuple<Tree, Row>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  std::get<1>(i.param).name;
                         });

}  // namespace
}  // namespace hostile

namespace hostile {
namespace {

// Until its first file is erased the OS/2 walk reports every failure where
// it happens, so where a run on a real tree stops depends on the host's
// order of entries. Small trees where either can come first: the rules
// follow the order that the rebuilt tree shows.
TEST(RealTreeOrder, Os2StopsWhereTheHostsOrderLeadsWhileFailuresAreReported) {
  const std::string deep = std::string(30, 'a') + "/" + std::string(30, 'b');  // 66 with WORK/
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a branch too deep, nothing erased before it",
       {"d\t0755\t0\t" + deep.substr(0, 30), "d\t0755\t0\t" + deep, "f\t0644\t9\t" + deep + "/F"}},
      {"an empty directory that holds a dot directory",
       {"d\t0755\t0\tP", "d\t0755\t0\tP/.keep", "f\t0644\t3\tP/.keep/F"}},
      {"empty directories, a file and a branch too deep, in whatever order",
       {"d\t0755\t0\tE", "d\t0755\t0\tE/E2", "d\t0755\t0\tA", "f\t0644\t1\tA/F",
        "d\t0755\t0\t" + deep.substr(0, 30), "d\t0755\t0\t" + deep, "d\t0755\t0\tB",
        "d\t0755\t0\tB/.git", "f\t0444\t5\tB/.git/pack"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "# " + std::string(c.what) + "\n";
    for (const auto& l : c.lines) text += l + "\n";
    Scene s;
    const harness::Manifest m = harness::ParseManifest(text, c.what);
    harness::RebuildManifest(m, s.work());
    const RealTreeOutcome expected = Os2Outcome(m, {}, {}, "WORK", [&](const std::string& dir) {
      return harness::ListOrder(dir.empty() ? s.work() : s.work() + "/" + dir);
    });
    const harness::RunResult r = s.Run(kOs2, {"-n"});
    EXPECT_EQ(s.Outside(), Scene::Canaries());
    ExpectOutcome(s, r, expected);
  }
}

}  // namespace
}  // namespace hostile
