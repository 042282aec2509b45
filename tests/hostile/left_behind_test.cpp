// What a run tells of what it leaves, beyond its own output. After a
// failure ending, standard error names the first ten entries that stay
// through failures, in the walk's order, then how many more, each name shown
// with its control characters as '?'. The report asked for with
// PURGDIR_REPORT lists every entry left with its reason; it is refused at
// start where it would lie inside the tree being purged (resolved
// physically), and a run answered no lists the whole tree as what stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "faults.h"
#include "harness/left_lines.h"
#include "scene.h"

namespace hostile {
namespace {

class LeftBehind : public testing::TestWithParam<Edition> {
 protected:
  bool Dos() const { return std::string(GetParam().name) == "Dos"; }
  std::string Program() const { return Dos() ? "purgdir-dos" : "purgdir-os2"; }
};

// The lines of `text`, each ended by LF, sorted.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The report of a run, in a directory of its own beside the scene (which
// must not change outside the tree); an ordinary user's run gets it too.
class AskedReport {
 public:
  explicit AskedReport(harness::RunSpec& job) {
    job.env["PURGDIR_REPORT"] = path();
    job.user_extras.push_back(dir_.path());
  }
  std::string path() const { return dir_.path() + "/left.tsv"; }
  bool Written() const { return harness::Exists(path()); }
  std::string Text() const { return Written() ? harness::ReadFile(path()) : "(no report)\n"; }

 private:
  harness::TempDir dir_;
};

// Twelve directories each hold a directory D whose removal fails (EIO),
// with a file in it (so that the OS/2 walk, its reports off once the file
// is erased, goes on to the end): ten lines in the walk's order, which is
// the host's order of the twelve, then "2 more entries left behind". The
// first name holds control characters (an escape sequence, a line end,
// DEL), each shown as '?'. With threads the DOS walk names them alike (the
// .threads1 registration runs it on one).
TEST_P(LeftBehind, TenEntriesAreNamedInTheWalksOrderThenHowManyMore) {
  Scene s;
  std::vector<std::string> tree = {"P\x1b[2J\r\nx\x7f/D/f"};
  for (int i = 2; i <= 12; ++i) tree.push_back("P" + std::to_string(i) + "/D/f");
  harness::MakeTree(s.work(), tree);
  const std::vector<std::string> order = harness::ListOrder(s.work());
  ASSERT_EQ(order.size(), 12u);
  const harness::RunResult r =
      s.Run(GetParam(), {"-n"}, {{faults::kRmdirErrno, "EIO"}, {faults::kRmdirName, "D"}});
  EXPECT_EQ(r.exit_code, Dos() ? 162 : 178) << harness::Describe(r) << r.out;
  std::vector<harness::FailedLine> named;
  for (const std::string& name : order)
    named.push_back({s.work() + "/" + name + "/D", harness::HostReason(EIO, Dos() ? 162 : 31)});
  const std::string lines = harness::CannotRemoveLines(Program(), named);
  EXPECT_EQ(r.err, (Dos() ? "" : "Runtime Error - ERRORINF.$$$ Created\r\n") + lines);
  EXPECT_NE(lines.find("'" + s.work() + "/P?[2J??x?/D'"), std::string::npos) << lines;
  EXPECT_TRUE(EndsWith(r.err, Program() + ": 2 more entries left behind\n")) << r.err;
}

// What the report lists, with the reason of each entry, in runs that end
// every way but a failure: what is listed is exactly what is left, PATH
// written with '%', tab and control characters as %XX.
TEST_P(LeftBehind, TheReportListsWhatIsLeftWithItsReason) {
  struct Row {
    const char* what;
    std::vector<std::string> tree;
    std::vector<std::string> args;
    std::string dos_input, os2_input;
    std::vector<std::string> dos, os2;  // the report's lines
  };
  const std::vector<Row> rows = {
      {"a clean purge: an empty report", {"A/B/f", "OWN"}, {"-n", "-c"}, "", "", {}, {}},
      // The plain files go first where no subdirectory is entered, so
      // that the OS/2 walk is past its first erase before any directory
      // that holds what stays fails to go.
      {"what the rules keep",
       {"A/.x%y\tz", "A/B/f", "C/.git/objects/o", "C/plain", "D/e:f/g", "D/plain", ".profile",
        "OWN"},
       {"-n"},
       "",
       "",
       {"dot-name\t.profile", "own-file\tOWN", "holds-kept\tA", "dot-name\tA/.x%25y%09z",
        "holds-kept\tC", "dot-name\tC/.git", "dot-name\tC/.git/objects",
        "dot-name\tC/.git/objects/o", "holds-kept\tD", "unlistable-name\tD/e:f",
        "unlistable-name\tD/e:f/g"},
       // OS/2 erases dot-named files but the start's own; a dot-named
       // directory stays.
       {"own-file\t.profile", "own-file\tOWN", "holds-kept\tC", "dot-name\tC/.git",
        "dot-name\tC/.git/objects", "dot-name\tC/.git/objects/o", "holds-kept\tD",
        "unlistable-name\tD/e:f", "unlistable-name\tD/e:f/g"}},
      {"answered no: the whole tree stays, what the walk would take as not reached",
       {"A/B/f\x01", "A/.keep", "C/", "OWN"},
       {},
       "y\nn\n",
       "n\n",
       {"holds-kept\tA", "dot-name\tA/.keep", "not-reached\tA/B", "not-reached\tA/B/f%01",
        "not-reached\tC", "own-file\tOWN"},
       {"not-reached\tA", "not-reached\tA/.keep", "not-reached\tA/B", "not-reached\tA/B/f%01",
        "not-reached\tC", "own-file\tOWN"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scene s;
    harness::MakeTree(s.work(), row.tree);
    harness::RunSpec job;
    job.stdin_data = Dos() ? row.dos_input : row.os2_input;
    const AskedReport report(job);
    const harness::RunResult r = s.Run(GetParam(), row.args, {}, job);
    EXPECT_EQ(r.err, "") << harness::Describe(r);
    std::vector<std::string> wanted = Dos() ? row.dos : row.os2;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(SortedLines(report.Text()), wanted) << report.Text();
    // Each directory comes before what it holds.
    std::vector<std::string> seen;
    for (std::size_t at = 0, end; (end = report.Text().find('\n', at)) != std::string::npos;
         at = end + 1) {
      const std::string line = report.Text().substr(at, end - at);
      const std::string path = line.substr(line.find('\t') + 1);
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), path.substr(0, slash)), seen.end()) << path;
      }
      seen.push_back(path);
    }
  }
}

// A report that would lie inside the tree being purged is refused once the
// command line is accepted: one line on standard error, exit code 1, no
// question, nothing touched, no report. The file's parent is resolved
// physically (a link beside the tree that leads into it, ".." back into it);
// one that does not exist yet is judged by the nearest directory above it
// that does. Beside the tree the report is written.
TEST_P(LeftBehind, AReportInsideTheTreeIsRefusedBeforeAnything) {
  struct Row {
    const char* what;
    std::string setting;   // PURGDIR_REPORT; "ROOT" stands for the drive root
    std::string resolved;  // below the drive root; "" for a report that is written
  };
  const std::vector<Row> rows = {
      {"a name in the starting directory", "left.tsv", "WORK/left.tsv"},
      {"below one of its subdirectories", "A/left.tsv", "WORK/A/left.tsv"},
      {"below directories that do not exist yet", "A/new/deeper/left.tsv",
       "WORK/A/new/deeper/left.tsv"},
      {"through a link beside the tree", "ROOT/LINK/left.tsv", "WORK/left.tsv"},
      {"back into the tree by ..", "../WORK/A/../left.tsv", "WORK/left.tsv"},
      {"the starting directory itself", ".", "WORK"},
      {"beside the tree", "ROOT/left.tsv", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scene s;
    harness::MakeTree(s.work(), {"A/f", "OWN"});
    harness::MakeSymlink("WORK", s.root() + "/LINK");
    std::string setting = row.setting;
    if (setting.rfind("ROOT/", 0) == 0) setting = s.root() + setting.substr(4);
    harness::RunSpec job;
    job.env["PURGDIR_REPORT"] = setting;
    job.stdin_data = "y\ny\n";
    const std::vector<std::string> before = Left(s);
    const harness::RunResult r = s.Run(GetParam(), {}, {}, job);
    if (row.resolved.empty()) {
      EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out << r.err;
      EXPECT_EQ(harness::ReadFile(s.root() + "/left.tsv"), "own-file\tOWN\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << harness::Describe(r) << r.out;
    EXPECT_EQ(r.err, Program() + ": the report " + s.root() + "/" + row.resolved +
                         " (PURGDIR_REPORT) lies inside the tree being purged\n");
    EXPECT_EQ(r.out.find("(y/n)"), std::string::npos) << r.out;
    EXPECT_EQ(Left(s), before);
    EXPECT_FALSE(harness::Exists(s.work() + "/left.tsv"));
  }
  // The drive root itself as the starting directory: the report in it is
  // inside the tree too.
  Scene s;
  harness::MakeTree(s.work(), {"A/f"});
  const std::vector<std::string> outside = s.Outside();
  harness::RunSpec job;
  job.program = GetParam().program;
  job.args = {"-n"};
  job.cwd = s.root();
  job.env["PURGDIR_ROOT"] = s.root();
  job.env["PURGDIR_REPORT"] = s.root() + "/left.tsv";
  const harness::RunResult r = harness::RunProgram(job);
  EXPECT_EQ(r.exit_code, 1) << harness::Describe(r) << r.out;
  EXPECT_EQ(r.err, Program() + ": the report " + s.root() +
                       "/left.tsv (PURGDIR_REPORT) lies inside the tree being purged\n");
  EXPECT_EQ(Left(s), std::vector<std::string>({"A/", "A/f"}));
  EXPECT_EQ(s.Outside(), outside);
}

INSTANTIATE_TEST_SUITE_P(Editions, LeftBehind, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
