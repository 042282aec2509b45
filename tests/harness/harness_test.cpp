// The harness is what every end-to-end check stands on: these cases make
// sure it reports what a child really did, with /bin/sh as the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "harness/host_needs.h"
#include "harness/run.h"
#include "harness/tree.h"

namespace harness {
namespace {

RunSpec Shell(const std::string& script) {
  static TempDir scratch;
  RunSpec s;
  s.cwd = scratch.path();
  s.program = "/bin/sh";
  s.args = {"-c", script};
  s.timeout = std::chrono::milliseconds(10000);
  return s;
}

TEST(HarnessRun, ReportsOutputStdinAndExitCode) {
  auto job = Shell("read x; printf 'got %s\\r\\n' \"$x\"; echo oops >&2; exit 3");
  job.stdin_data = "yes\n";
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.exit_code, 3) << Describe(r);
  EXPECT_EQ(r.out, CrLf({"got yes"}));
  EXPECT_EQ(r.err, "oops\n");
}

TEST(HarnessRun, GivesEachSinkItsKind) {
  struct Case {
    Sink sink;
    const char* expect;
  } cases[] = {
      {Sink::Pipe, "pipe"},     {Sink::File, "file"}, {Sink::DevNull, "null"},
      {Sink::Closed, "closed"}, {Sink::Pty, "tty"},
  };
  // The probe names the kind of descriptor `fd` on the other stream, and
  // writes it on `fd` too (unless closed), for standard output and error.
  for (int fd : {1, 2}) {
    const std::string n = std::to_string(fd), other = std::to_string(3 - fd);
    const std::string probe = "if [ ! -e /proc/$$/fd/" + n + " ]; then k=closed; elif [ -t " + n +
                              " ]; then k=tty; "
                              "elif [ -p /dev/fd/" +
                              n + " ]; then k=pipe; elif [ -c /dev/fd/" + n +
                              " ]; then k=null; "
                              "else k=file; fi; echo $k >&" +
                              other + "; [ $k = closed ] || echo $k >&" + n;
    for (const auto& c : cases) {
      auto job = Shell(probe);
      (fd == 1 ? job.out : job.err) = c.sink;
      RunResult r = RunProgram(job);
      const std::string& report = fd == 1 ? r.err : r.out;
      const std::string& written = fd == 1 ? r.out : r.err;
      EXPECT_EQ(report, std::string(c.expect) + "\n") << fd << " " << static_cast<int>(c.sink);
      if (c.sink == Sink::Pipe || c.sink == Sink::File) {
        EXPECT_EQ(written, std::string(c.expect) + "\n") << fd;
      }
      if (c.sink == Sink::Pty) {
        EXPECT_EQ(r.tty, "tty\n") << fd;  // no LF -> CR LF mapping
      }
    }
  }
}

// Standard error on standard output's descriptor: one stream, in the order
// written, whatever standard output is.
TEST(HarnessRun, StandardErrorCanShareStandardOutput) {
  auto job =
      Shell("printf a; printf b >&2; printf c; [ /dev/fd/1 -ef /dev/fd/2 ] && echo same >&2");
  job.err = Sink::Stdout;
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.out, "abcsame\n") << Describe(r);
  EXPECT_EQ(r.err, "");
  job.out = Sink::File;
  EXPECT_EQ(RunProgram(job).out, "abcsame\n");
  job.out = Sink::Stdout;
  EXPECT_THROW(RunProgram(job), FixtureError);
}

TEST(HarnessRun, GivesStandardInputItsKind) {
  struct Case {
    Source source;
    const char* expect;
  } cases[] = {
      {Source::Data, "pipe"},
      {Source::DevNull, "null"},
      {Source::Closed, "closed"},
      {Source::Pty, "tty"},
  };
  const std::string probe =
      "if [ ! -e /proc/$$/fd/0 ]; then k=closed; elif [ -t 0 ]; then k=tty; "
      "elif [ -p /dev/fd/0 ]; then k=pipe; elif [ -c /dev/fd/0 ]; then k=null; "
      "else k=file; fi; echo $k";
  for (const auto& c : cases) {
    auto job = Shell(probe);
    job.in = c.source;
    EXPECT_EQ(RunProgram(job).out, std::string(c.expect) + "\n") << static_cast<int>(c.source);
  }
}

// The child starts in the job's directory, under its limit of open files,
// with nothing of the test process open but descriptors 0, 1 and 2.
TEST(HarnessRun, StartsInItsDirectoryWithItsLimitAndOnlyItsStreams) {
  TempDir dir;
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  int inherited = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(inherited, 3);
  auto job = Shell("pwd; ulimit -n; [ -e /proc/$$/fd/" + std::to_string(inherited) +
                   " ] && echo inherited || echo closed");
  job.cwd = dir.path();
  job.max_open_files = 37;
  RunResult r = RunProgram(job);
  close(inherited);
  EXPECT_EQ(r.out, std::string(real) + "\n37\nclosed\n") << Describe(r);
}

TEST(HarnessRun, FullFileAndBrokenPipeMakeWritesFail) {
  auto full = Shell("printf '0123456789abcdef' || echo failed >&2");
  full.out = Sink::FullFile;
  full.full_file_limit = 8;
  RunResult r = RunProgram(full);
  EXPECT_EQ(r.out, "01234567");
  EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;

  auto broken = Shell("echo x");
  broken.out = Sink::BrokenPipe;
  r = RunProgram(broken);
  EXPECT_EQ(r.signal, SIGPIPE) << Describe(r);  // the child starts with SIGPIPE's default
}

TEST(HarnessRun, TalksOnTheTerminalWhileStdinIsElsewhere) {
  auto job = Shell("printf 'Sure? '; read a </dev/tty; read b; echo \"[$a][$b]\"");
  job.tty = true;
  job.stdin_data = "piped\n";
  job.dialog = {{"Sure? ", "y\r"}};
  RunResult r = RunProgram(job);
  EXPECT_TRUE(r.dialog_done);
  EXPECT_EQ(r.out, "Sure? [y][piped]\n");
  EXPECT_EQ(r.tty, "y\n");  // the terminal's echo of what was typed
}

// Each step waits for its text after the previous step's match: a prompt
// shown once answers one step, and a step whose prompt never comes is not
// typed and leaves the dialog undone.
TEST(HarnessRun, EachDialogStepWaitsForItsOwnPrompt) {
  const struct {
    const char* script;
    const char* tty;
    bool done;
  } rows[] = {
      {"printf 'Q '; read a; printf 'Q '; read b; printf '[%s][%s]' \"$a\" \"$b\"",
       "Q y\nQ n\n[y][n]", true},
      {"printf 'Q '; read a; printf '[%s]' \"$a\"", "Q y\n[y]", false},
  };
  for (const auto& row : rows) {
    auto job = Shell(row.script);
    job.in = Source::Pty;
    job.out = Sink::Pty;
    job.dialog = {{"Q ", "y\r"}, {"Q ", "n\r"}};
    RunResult r = RunProgram(job);
    EXPECT_EQ(r.tty, row.tty) << row.script;
    EXPECT_EQ(r.dialog_done, row.done) << row.script;
  }
}

TEST(HarnessRun, CtrlCOnTheTerminalInterrupts) {
  auto job = Shell("printf 'wait '; read a");
  job.out = Sink::Pty;
  job.in = Source::Pty;
  job.dialog = {{"wait ", "\x03"}};
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.signal, SIGINT) << Describe(r);
}

TEST(HarnessRun, SigintAfterTextAndTimeout) {
  auto job = Shell("echo ready; exec sleep 5");
  job.sigint_after = "ready";
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.signal, SIGINT) << Describe(r);

  auto hang = Shell("sleep 5");
  hang.timeout = std::chrono::milliseconds(200);
  EXPECT_TRUE(RunProgram(hang).timed_out);
}

// A break that waits for a condition comes once it holds, and not before:
// the child has made its file, and the break finds it still running.
TEST(HarnessRun, SigintWhenAConditionHolds) {
  TempDir t;
  const std::string mark = t / "mark";
  auto job = Shell("sleep 0.2; : > " + mark + "; exec sleep 5");
  job.sigint_when = [&] { return Exists(mark); };
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.signal, SIGINT) << Describe(r);
  EXPECT_TRUE(Exists(mark));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// A step that hangs up: once the question is shown, the terminal goes
// away. A child that ignores SIGHUP reads the end of its input there; one
// that does not is ended by the hang-up.
TEST(HarnessRun, AStepThatHangsUpTakesTheTerminalAway) {
  const struct {
    const char* script;
    int exit_code;
    int signal;
  } rows[] = {
      {"trap '' HUP; printf 'Sure? '; if read a; then exit 0; else exit 7; fi", 7, 0},
      {"printf 'Sure? '; read a; exit 0", -1, SIGHUP},
  };
  for (const auto& row : rows) {
    auto job = Shell(row.script);
    job.in = Source::Pty;
    job.out = Sink::Pty;
    job.err = Sink::Pty;
    job.dialog = {{"Sure? ", "", true}};
    RunResult r = RunProgram(job);
    EXPECT_TRUE(r.dialog_done) << row.script;
    EXPECT_EQ(r.tty, "Sure? ") << row.script;
    EXPECT_EQ(r.exit_code, row.exit_code) << row.script << " " << Describe(r);
    EXPECT_EQ(r.signal, row.signal) << row.script << " " << Describe(r);
  }
}

// The run ends with the child, and what it wrote is all there, even while a
// process it started still holds its standard output open.
TEST(HarnessRun, EndsWhenTheChildEndsNotItsOwnChildren) {
  auto job = Shell("sleep 4 & echo done");
  job.timeout = std::chrono::milliseconds(2000);
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, "done\n");
}

// The terminal's modes are those the child left, read after it ended.
TEST(HarnessRun, ReportsTheTerminalModesTheChildLeft) {
  const struct {
    const char* script;
    bool echo;
  } rows[] = {{"true", true}, {"stty -echo", false}};
  for (const auto& row : rows) {
    auto job = Shell(row.script);
    job.in = Source::Pty;
    RunResult r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 0) << Describe(r) << r.err;
    EXPECT_EQ((r.tty_lflag_after & ECHO) != 0, row.echo) << row.script;
    EXPECT_NE(r.tty_lflag_after & ICANON, 0u) << row.script;
    EXPECT_EQ(r.tty_lflag_after == r.tty_lflag_before, row.echo) << row.script;
    EXPECT_NE(r.tty_lflag_before & (ECHO | ICANON), 0u);
  }
}

// The peak of the child's threads: the first thread and every one it
// started while they all lived; a program that starts none has one.
TEST(HarnessRun, ReportsTheChildsPeakThreadCount) {
  const struct {
    const char* threads;
    int peak;
  } rows[] = {{"0", 1}, {"1", 2}, {"7", 8}};
  for (const auto& row : rows) {
    auto job = Shell("");
    job.program = THREADS_PROBE;
    job.args = {row.threads, "300"};
    RunResult r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.peak_threads, row.peak) << row.threads;
  }
}

// A job's own signal: once its text has come, or once a write to a pipe
// that the harness keeps full blocks (what fitted still passed).
TEST(HarnessRun, SendsTheJobsSignalAfterTextOrABlockedWrite) {
  auto job = Shell("echo ready; exec sleep 5");
  job.kill_after = "ready";
  job.kill_signal = SIGHUP;
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.signal, SIGHUP) << Describe(r);

  auto full = Shell("printf '%3000s' x; echo passed >&2; printf '%20000s' x; echo no >&2");
  full.out = Sink::FullPipe;
  full.full_pipe_room = 8192;
  full.kill_when_write_blocks = true;
  r = RunProgram(full);
  EXPECT_EQ(r.signal, SIGTERM) << Describe(r);
  EXPECT_EQ(r.err, "passed\n");
  EXPECT_EQ(r.out, "");
}

// The job's signal at its moment; and a child that does not end in time is
// reported with its threads' stacks, taken before the kill.
TEST(HarnessRun, SignalsAtAMomentAndTakesTheStacksOfAHang) {
  auto job = Shell("exec sleep 5");
  job.kill_at = std::chrono::milliseconds(100);
  job.kill_signal = SIGINT;
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.signal, SIGINT) << Describe(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(r.stacks, "");

  auto hang = Shell("exec sleep 5");
  hang.timeout = std::chrono::milliseconds(300);
  hang.stacks_on_timeout = true;
  r = RunProgram(hang);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.stacks.find("waits in"), std::string::npos) << r.stacks;
  if (access("/usr/bin/gdb", X_OK) == 0) {
    EXPECT_NE(r.stacks.find("nanosleep"), std::string::npos) << r.stacks;
  }
}

// A limit on the user's processes holds the run's threads: the first
// thread and one more under a limit of 2, and a third cannot start (the
// probe's std::thread then aborts).
TEST(HarnessRun, HoldsARunAsAUserOfItsOwnToItsProcessLimit) {
  if (!CanSwitchUser()) GTEST_SKIP() << "needs root to run as another user";
  TempDir t;
  const struct {
    const char* threads;
    int exit_code, signal;
  } rows[] = {{"1", 0, 0}, {"2", -1, SIGABRT}};
  for (const auto& row : rows) {
    auto job = Shell("");
    job.program = THREADS_PROBE;
    job.args = {row.threads, "100"};
    job.cwd = t.path();
    job.as_user = true;
    job.user_id = SoleUserId();
    job.max_processes = 2;
    RunResult r = RunProgram(job);
    EXPECT_EQ(r.exit_code, row.exit_code) << row.threads << " " << Describe(r) << r.err;
    EXPECT_EQ(r.signal, row.signal) << row.threads;
  }
}

TEST(HarnessRun, RefusesARunWithoutAStartingDirectory) {
  auto job = Shell("true");
  job.cwd.clear();
  EXPECT_THROW(RunProgram(job), FixtureError);

  // A directory that cannot be entered: the program does not run elsewhere.
  TempDir t;
  auto missing = Shell("echo ran");
  missing.cwd = t / "missing";
  RunResult r = RunProgram(missing);
  EXPECT_EQ(r.exit_code, 126) << Describe(r);
  EXPECT_EQ(r.out, "");
}

TEST(HarnessRun, EnvironmentIsOnlyWhatTheTestGives) {
  setenv("PURGDIR_LEAK_CHECK", "1", 1);
  auto job = Shell("echo \"${PURGDIR_LEAK_CHECK-unset} $PURGDIR_ROOT\"");
  job.env = {{"PURGDIR_ROOT", "/x"}};
  EXPECT_EQ(RunProgram(job).out, "unset /x\n");
}

// With read_only_host the run changes no file: not on the test's own file
// system, nor on another mount (/dev/shm, a tmpfs); the test process
// itself is not touched, and the same script without it changes them all.
TEST(HarnessRun, ARunOnAReadOnlyHostChangesNothing) {
  if (const std::string why = ReadOnlyHostRefused(); !why.empty())
    return SkipUnlessRequired(HostNeed::kMounts, why);
  TempDir t;
  MakeFile(t / "OLD", "old");
  const std::string shm = "/dev/shm/purgdir-read-only-host-" + std::to_string(getpid());
  auto job = Shell("rm -f OLD; echo new >NEW; mkdir DIR; echo shm >" + shm + "; ls");
  job.cwd = t.path();
  job.read_only_host = true;
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.out, "OLD\n") << Describe(r);
  EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(t.path()), std::vector<std::string>{"OLD"});
  EXPECT_FALSE(Exists(shm));
  job.read_only_host = false;
  r = RunProgram(job);
  EXPECT_EQ(r.exit_code, 0) << Describe(r) << r.err;
  EXPECT_EQ(Snapshot(t.path()), (std::vector<std::string>{"DIR/", "NEW"}));
  EXPECT_TRUE(Exists(shm));
  ::unlink(shm.c_str());
}

// The number of threads is the one thing passed on, so that a suite
// registered with PURGDIR_THREADS=1 reaches its programs; a job's own
// value wins.
TEST(HarnessRun, PassesOnTheNumberOfThreadsUnlessTheJobSetsIt) {
  const char* before = std::getenv(kThreadsVariable);
  const std::string saved = before ? before : "";
  setenv(kThreadsVariable, "3", 1);
  auto job = Shell("echo \"${PURGDIR_THREADS-unset}\"");
  EXPECT_EQ(RunProgram(job).out, "3\n");
  job.env[kThreadsVariable] = "1";
  EXPECT_EQ(RunProgram(job).out, "1\n");
  unsetenv(kThreadsVariable);
  job.env.clear();
  EXPECT_EQ(RunProgram(job).out, "unset\n");
  if (before) setenv(kThreadsVariable, saved.c_str(), 1);
}

TEST(HarnessTree, BuildsSnapshotsAndCleansUpHostileTrees) {
  std::string kept;
  {
    TempDir t;
    kept = t.path();
    MakeTree(t.path(), {"A/", "A/B/F1=one", "A/F2", "D/", "L->/nowhere"});
    EXPECT_EQ(Snapshot(t.path()),
              (std::vector<std::string>{"A/", "A/B/", "A/B/F1", "A/F2", "D/", "L->/nowhere"}));
    EXPECT_EQ(ReadFile(t / "A/B/F1"), "one");
    auto order = ListOrder(t.path());
    EXPECT_EQ(order.size(), 3u);

    // A chain deeper than PATH_MAX and an unreadable directory: both must go.
    std::string deep = t / "deep";
    MakeDir(deep);
    int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 1500; ++i) {
      ASSERT_EQ(mkdirat(fd, "abcd", 0755), 0);
      int next = openat(fd, "abcd", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    close(fd);
    MakeFile(t / "locked/inner/f");
    Chmod(t / "locked/inner", 0);
    Chmod(t / "locked", 0500);
    EXPECT_EQ(Snapshot(t / "deep").size(), 1500u);
  }
  EXPECT_FALSE(Exists(kept));
}

TEST(HarnessTree, DosAttribRecordRoundTrips) {
  TempDir t;
  if (!SupportsUserXattr(t.path()))
    return SkipUnlessRequired(HostNeed::kUserXattrs, "no user xattrs here");
  MakeFile(t / "f");
  SetDosAttrib(t / "f", "0x22");
  EXPECT_EQ(GetDosAttrib(t / "f"), "0x22");
  SetDosAttrib(t / "f", "");
  EXPECT_EQ(GetDosAttrib(t / "f"), "");
}

}  // namespace
}  // namespace harness
