// The fault library does what the hostile tests rely on: each fault fires
// on the call it names, only there, and says so in its log; a fault that
// silently never fired would let a hostile test pass for nothing.
#include "faults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/hand_over.h"
#include "harness/run.h"
#include "harness/tree.h"

namespace {

// Runs the small probe program with the fault library preloaded and checks what came of it from
// four sides: the probe's own report, its standard output, the fault log and the tree left behind.
// A table row supplies the files to build, the variables that switch faults on, the probe's
// commands and the expected results, and one parameterized test body carries out any row. Expected
// paths use "@" for the temp dir, since its real path is known only once the test runs. A separate
// test at the end repeats a single fault as the ordinary user, with program and library below a
// closed directory.
struct Case {
  const char* name;
  std::vector<std::string> tree;           // below the temp dir; "W/" is the cwd
  // "@" is replaced in these values and in want_left, but not in args, want_err, want_out or
  // want_log, where it would stay as written.
  std::map<std::string, std::string> env;  // "@" stands for the temp dir
  std::vector<std::string> args;           // probe commands, run in W
  std::string want_err;                    // the probe's report
  std::string want_out;                    // what reached standard output
  std::string want_log;                    // the faults that fired
  // Compared as an ordered list, so the entries must stand in the order Snapshot gives them,
  // parent directories included.
  std::vector<std::string> want_left;      // Snapshot of the temp dir after
  // Zero means the probe must exit with code 0. With any other value only the signal is checked,
  // and want_err ends before the command that the signal cut off.
  int want_signal = 0;                     // the signal that ends the probe
};

// The search resumes behind the inserted text, so a root that itself contains "@" is not expanded
// again and the loop ends. With root "/tmp/x", "@/O" becomes "/tmp/x/O" and the next search starts
// at index 6.
std::string Fill(std::string s, const std::string& root) {
  for (std::size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + root.size()))
    s.replace(at, 1, root);
  return s;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FaultLibrary : public testing::TestWithParam<Case> {};

TEST_P(FaultLibrary, FiresWhereItSays) {
  const Case& c = GetParam();
  harness::TempDir tmp;
  harness::MakeTree(tmp.path(), c.tree);
  harness::RunSpec job;
  job.program = FAULT_PROBE;
  job.args = c.args;
  // Relative names in args resolve here, so each row's tree has to create W.
  job.cwd = tmp / "W";
  job.env["LD_PRELOAD"] = PURGDIR_FAULTS_LIB;
  job.env[faults::kLog] = tmp / "fault.log";
  // Applied last, so a row could override the preload or the log path set above.
  for (const auto& [k, v] : c.env) job.env[k] = Fill(v, tmp.path());
  harness::RunResult r = harness::RunProgram(job);
  // The probe returns 0 even when the calls it makes fail, so an injected error shows in its
  // report and not in the exit code. A wrong ending stops the test here, before the outputs are
  // compared.
  if (c.want_signal != 0)
    ASSERT_EQ(r.signal, c.want_signal) << harness::Describe(r) << r.err;
  else
    ASSERT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
  EXPECT_EQ(r.err, c.want_err);
  EXPECT_EQ(r.out, c.want_out);
  // A missing log counts as an empty one, so a fault that never fired shows up as a plain
  // difference from want_log.
  std::string log = harness::Exists(tmp / "fault.log") ? harness::ReadFile(tmp / "fault.log") : "";
  EXPECT_EQ(log, c.want_log);
  std::vector<std::string> left = harness::Snapshot(tmp.path());
  // The log lies in the temp dir beside W and would otherwise turn up in the snapshot as an extra
  // entry.
  std::erase(left, "fault.log");
  // Both sides go through Fill, so a link target matches whether it is written with "@" or with
  // the full path.
  for (auto& line : left) line = Fill(line, tmp.path());
  std::vector<std::string> want;
  for (const auto& line : c.want_left) want.push_back(Fill(line, tmp.path()));
  EXPECT_EQ(left, want);
}

// Listing the directory gives 12 entries with "." and "..", so a limit of 5 cuts in well before
// the end. E is the untouched neighbour: its listing gives 3 entries and must succeed.
std::vector<std::string> TenFiles(const std::string& dir) {
  std::vector<std::string> v{"W/", "W/E/", "W/E/e"};
  for (int i = 0; i < 10; ++i) v.push_back("W/" + dir + "/f" + std::to_string(i));
  return v;
}

// Args are pairs of command and argument. WriteFailsAfterBytes: writes of 10, 10 and 5 bytes pass,
// the next fails, hence 25. ThreadRefusedFromItsCallOn: two starts use up calls 1 and 2, so the
// first start of "together" is call 3 and none runs. ThreadsCountedAtTheirPeak: threads joined one
// by one reach 2 with the first thread, four at once reach 5, and the last two add no line.
// GetdentsFailsPartWay keeps "listdot" last because it changes the current directory.
const Case kCases[] = {
    {"SwapOnEntry",
     {"W/A/f", "O/canary"},
     {{faults::kSwapName, "A"}, {faults::kSwapLink, "@/O"}, {faults::kSwapPark, "@/park"}},
     {"enter", "A", "enter", "A"},
     "enter ENOTDIR\nenter ENOTDIR\n",
     "",
     "swap A\n",
     {"O/", "O/canary", "W/", "W/A->@/O", "park/", "park/f"}},
    {"SwapOnChdirOnlyForItsName",
     {"W/A/", "W/B/", "O/"},
     {{faults::kSwapName, "A"}, {faults::kSwapLink, "@/O"}, {faults::kSwapPark, "@/park"}},
     {"chdir", "B", "chdir", "../A"},
     "chdir ok\nchdir ok\n",
     "",
     "swap ../A\n",
     {"O/", "W/", "W/A->@/O", "W/B/", "park/"}},
    {"MoveOnceInside",
     {"W/A/B/", "O/"},
     {{faults::kMoveName, "A"}, {faults::kMoveTo, "@/O/A"}},
     {"enter", "A", "chdir", "..", "rmdir", "A/B"},
     // Standing in A when it moved, ".." is now O: a blind climb reaches
     // outside the tree, which is what the walk must never do.
     "enter ok\nchdir ok\nrmdir ok\n",
     "",
     "move A\n",
     {"O/", "O/A/", "W/"}},
    {"MoveOnChdir",
     {"W/A/", "O/"},
     {{faults::kMoveName, "A"}, {faults::kMoveTo, "@/O/A"}},
     {"chdir", "A"},
     "chdir ok\n",
     "",
     "move A\n",
     {"O/", "O/A/", "W/"}},
    {"UnlinkFailsForItsNameOnly",
     {"W/F1", "W/F2"},
     {{faults::kUnlinkErrno, "EIO"}, {faults::kUnlinkName, "F1"}},
     {"unlink", "F1", "unlink", "F2"},
     "unlink EIO\nunlink ok\n",
     "",
     "unlink EIO F1\n",
     {"W/", "W/F1"}},
    {"UnlinkFailsEverywhereButNotRmdir",
     {"W/F1", "W/D/"},
     {{faults::kUnlinkErrno, "EROFS"}},
     {"unlink", "F1", "rmdir", "D"},
     "unlink EROFS\nrmdir ok\n",
     "",
     "unlink EROFS F1\n",
     {"W/", "W/F1"}},
    {"RmdirFails",
     {"W/D/", "W/F"},
     {{faults::kRmdirErrno, "EIO"}},
     {"rmdir", "D", "unlink", "F"},
     "rmdir EIO\nunlink ok\n",
     "",
     "rmdir EIO D\n",
     {"W/", "W/D/"}},
    {"GetdentsFailsPartWay",
     TenFiles("D"),
     {{faults::kGetdentsName, "D"}, {faults::kGetdentsKeep, "5"}, {faults::kGetdentsErrno, "EIO"}},
     {"list", "D", "rawlist", "D", "readdir", "D", "list", "E", "listdot", "D"},
     "list 5 EIO\nrawlist 5 EIO\nreaddir 5 EIO\nlist 3 ok\nlist 5 EIO\n",
     "",
     "getdents EIO\ngetdents EIO\nreaddir EIO\ngetdents EIO\n",
     {"W/", "W/D/", "W/D/f0", "W/D/f1", "W/D/f2", "W/D/f3", "W/D/f4", "W/D/f5", "W/D/f6", "W/D/f7",
      "W/D/f8", "W/D/f9", "W/E/", "W/E/e"}},
    {"WriteFailsAfterBytes",
     {"W/"},
     {{faults::kWriteAfter, "25"}, {faults::kWriteErrno, "ENOSPC"}},
     {"write", "100"},
     "write 25 ENOSPC\n",
     "0123456789012345678901234",
     "write ENOSPC after 25\n",
     {"W/"}},
    {"WritevFailsAfterBytes",
     {"W/"},
     {{faults::kWriteAfter, "13"}, {faults::kWriteErrno, "EPIPE"}},
     {"writev", "40"},
     "writev 13 EPIPE\n",
     "0123456789012",
     "write EPIPE after 13\n",
     {"W/"}},
    {"ThreadRefusedOnItsCallOnly",
     {"W/"},
     {{faults::kThreadRefuse, "2"}},
     {"threads", "4"},
     "threads ok EAGAIN ok ok\n",
     "",
     "pthread_create EAGAIN 2\n",
     {"W/"}},
    {"ThreadRefusedFromItsCallOn",
     {"W/"},
     {{faults::kThreadRefuse, "3+"}},
     {"threads", "2", "together", "3"},
     "threads ok ok\ntogether 0 EAGAIN\n",
     "",
     "pthread_create EAGAIN 3\n",
     {"W/"}},
    {"ThreadRefusedEveryTime",
     {"W/"},
     {{faults::kThreadRefuse, "all"}},
     {"threads", "2"},
     "threads EAGAIN EAGAIN\n",
     "",
     "pthread_create EAGAIN 1\npthread_create EAGAIN 2\n",
     {"W/"}},
    // The peak counts the first thread too, and only what lives at once.
    {"ThreadsCountedAtTheirPeak",
     {"W/"},
     {{faults::kCountThreads, "1"}},
     {"threads", "3", "together", "4", "threads", "2"},
     "threads ok ok ok\ntogether 4 ok\nthreads ok ok\n",
     "",
     "threads 2\nthreads 3\nthreads 4\nthreads 5\n",
     {"W/"}},
    {"SignalAtTheKthRemoval",
     {"W/F1", "W/F2", "W/F3"},
     {{faults::kSignal, "TERM"}, {faults::kSignalAt, "2"}},
     {"unlink", "F1", "unlink", "F2", "unlink", "F3"},
     "unlink ok\n",
     "",
     "signal TERM at removal 2\n",
     {"W/", "W/F2", "W/F3"},
     SIGTERM},
    {"SignalAtTheKthClose",
     {"W/D/", "W/F1"},
     {{faults::kSignal, "HUP"}, {faults::kSignalAt, "1"}, {faults::kSignalOn, "close"}},
     {"rmdir", "D", "list", ".", "unlink", "F1"},
     "rmdir ok\nlist 3 ok\n",
     "",
     "signal HUP at close 1\n",
     {"W/", "W/F1"},
     SIGHUP},
    {"CallsCountedAtExit",
     {"W/F1", "W/F2", "W/D/"},
     {{faults::kCountCalls, "1"}},
     {"unlink", "F1", "rmdir", "D", "unlink", "F2"},
     "unlink ok\nrmdir ok\nunlink ok\n",
     "",
     "calls 3\n",
     {"W/"}},
    // Only the calls on the name count: the rename to B.new, the write to C.
    {"SignalAtTheRenameToItsName",
     {"W/A", "W/B"},
     {{faults::kSignal, "QUIT"},
      {faults::kSignalAt, "1"},
      {faults::kSignalOn, "rename"},
      {faults::kSignalName, "B.new"}},
     {"rename", "A", "rename", "B"},
     "rename ok\n",
     "",
     "signal QUIT at rename 1\n",
     {"W/", "W/A.new", "W/B"},
     SIGQUIT},
    {"SignalAtTheFirstWriteToItsName",
     {"W/"},
     {{faults::kSignal, "INT"},
      {faults::kSignalAt, "1"},
      {faults::kSignalOn, "write"},
      {faults::kSignalName, "C"}},
     {"create", "B", "create", "C"},
     "create ok\n",
     "",
     "signal INT at write 1\n",
     {"W/", "W/B", "W/C"},
     SIGINT},
    {"FlushesFail",
     {"W/F=data"},
     {{faults::kFsyncErrno, "EIO"}},
     {"sync", "F", "sync", "F"},
     "fsync EIO\nfdatasync EIO\nfsync EIO\nfdatasync EIO\n",
     "",
     "fsync EIO\n",
     {"W/", "W/F"}},
};

// The case name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, FaultLibrary, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

// A checkout below a directory that others cannot search (a 0700 home
// directory, /root): a run as the ordinary user still executes the
// program, also when a shell is handed it as an argument, and still
// preloads the library, both from where that user can reach them.
TEST(FaultLibraryAsUser, LoadsFromADirectoryOthersCannotSearch) {
  if (!harness::CanSwitchUser()) GTEST_SKIP() << "runs as the ordinary user, which needs root";
  harness::TempDir tmp;
  harness::MakeTree(tmp.path(), {"HOME/", "W/F1", "fault.log"});
  // Set explicitly so that only the owner can search HOME, which closes the path to both copies
  // made below.
  ASSERT_EQ(::chmod((tmp / "HOME").c_str(), 0700), 0);
  const std::string probe = tmp / "HOME/fault_probe";
  const std::string library = tmp / "HOME/libpurgdir_faults.so";
  std::filesystem::copy_file(FAULT_PROBE, probe);
  std::filesystem::copy_file(PURGDIR_FAULTS_LIB, library);
  // In the second row the shell takes the word after the script as $0, so $0 is the probe and "$@"
  // is "unlink F1". With exec the probe replaces the shell, and its exit code is the one the test
  // sees.
  const struct {
    const char* how;
    std::string program;
    std::vector<std::string> args;
  } table[] = {
      {"the program", probe, {"unlink", "F1"}},
      {"a shell's argument", "/bin/sh", {"-c", "exec \"$0\" \"$@\"", probe, "unlink", "F1"}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.how);
    // Made anew for each row: F1 has to be there to unlink, and the log must not keep the earlier
    // row's line, since exactly one is expected.
    harness::MakeFile(tmp / "W/F1");
    harness::MakeFile(tmp / "fault.log");
    harness::RunSpec job;
    job.program = row.program;
    job.args = row.args;
    job.cwd = tmp / "W";
    job.as_user = true;
    // The library appends to the log from inside the probe, thus as the ordinary user, and the log
    // lies outside the working directory.
    job.user_extras = {tmp / "fault.log"};
    job.env["LD_PRELOAD"] = library;
    job.env[faults::kLog] = tmp / "fault.log";
    job.env[faults::kUnlinkErrno] = "EIO";
    job.env[faults::kUnlinkName] = "F1";
    harness::RunResult r = harness::RunProgram(job);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
    // F1 is an ordinary file, so EIO here shows that the library was really loaded from below
    // HOME.
    EXPECT_EQ(r.err, "unlink EIO\n");
    EXPECT_EQ(harness::ReadFile(tmp / "fault.log"), "unlink EIO F1\n");
    struct stat st;
    ASSERT_EQ(::stat((tmp / "HOME").c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly 0700 after the run.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the directory above stays closed to others";
  }
}

}  // namespace
