// The harness is what every end-to-end check stands on: these cases make
// sure it reports what a child really did, with /bin/sh as the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
      {Sink::Pipe, "pipe"},       {Sink::File, "file"}, {Sink::DevNull, "null"},
      {Sink::Closed, "closed"},   {Sink::Pty, "tty"},
  };
  const std::string probe =
      "if [ ! -e /proc/$$/fd/1 ]; then k=closed; elif [ -t 1 ]; then k=tty; "
      "elif [ -p /dev/stdout ]; then k=pipe; elif [ -c /dev/stdout ]; then k=null; "
      "else k=file; fi; echo $k >&2; [ $k = closed ] || echo $k";
  for (const auto& c : cases) {
    auto job = Shell(probe);
    job.out = c.sink;
    RunResult r = RunProgram(job);
    EXPECT_EQ(r.err, std::string(c.expect) + "\n") << static_cast<int>(c.sink);
    if (c.sink == Sink::Pipe || c.sink == Sink::File) {
      EXPECT_EQ(r.out, std::string(c.expect) + "\n");
    }
    if (c.sink == Sink::Pty) {
      EXPECT_EQ(r.tty, "tty\n");  // no LF -> CR LF mapping
    }
  }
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

TEST(HarnessRun, RefusesARunWithoutAStartingDirectory) {
  auto job = Shell("true");
  job.cwd.clear();
  EXPECT_THROW(RunProgram(job), FixtureError);
}

TEST(HarnessRun, EnvironmentIsOnlyWhatTheTestGives) {
  setenv("PURGDIR_LEAK_CHECK", "1", 1);
  auto job = Shell("echo \"${PURGDIR_LEAK_CHECK-unset} $PURGDIR_ROOT\"");
  job.env = {{"PURGDIR_ROOT", "/x"}};
  EXPECT_EQ(RunProgram(job).out, "unset /x\n");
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
  if (!SupportsUserXattr(t.path())) GTEST_SKIP() << "no user xattrs here";
  MakeFile(t / "f");
  SetDosAttrib(t / "f", "0x22");
  EXPECT_EQ(GetDosAttrib(t / "f"), "0x22");
  SetDosAttrib(t / "f", "");
  EXPECT_EQ(GetDosAttrib(t / "f"), "");
}

}  // namespace
}  // namespace harness
