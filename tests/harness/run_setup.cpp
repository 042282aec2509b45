// Set-up: everything a run needs is opened before the fork, so that a
// failure is a FixtureError in the test, never a half-started child.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "harness/hand_over.h"
#include "harness/run_stages.h"
#include "harness/tree.h"
#include "harness/user_reach.h"

namespace harness {

void FailWithErrno(const std::string& what) {
  throw FixtureError(what + ": " + std::strerror(errno));
}

namespace {

// The harness's ends never block: the pump waits in poll() alone.
void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) FailWithErrno("fcntl");
}

// A regular file that the child writes and the harness reads back.
std::string MakeScratchFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/purgdir-out-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) FailWithErrno("mkstemp");
  close(fd);
  return name;
}

int OpenDevNull(int flags) {
  int fd = open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) FailWithErrno("open /dev/null");
  return fd;
}

Pty OpenPty() {
  Pty p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (p.master < 0) FailWithErrno("posix_openpt");
  if (grantpt(p.master) < 0 || unlockpt(p.master) < 0) FailWithErrno("grantpt");
  char name[128];
  if (ptsname_r(p.master, name, sizeof name) != 0) FailWithErrno("ptsname_r");
  p.slave_name = name;
  // Output bytes pass unchanged, so the programs' CR LF can be compared
  // exactly; input keeps the usual line discipline (echo, ^C, CR -> LF).
  int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) FailWithErrno("open pty slave");
  termios t{};
  if (tcgetattr(slave, &t) < 0) FailWithErrno("tcgetattr");
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(slave, TCSANOW, &t) < 0) FailWithErrno("tcsetattr");
  p.lflag = t.c_lflag;
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  p.slave = slave;
  SetNonBlocking(p.master);
  return p;
}

// Standard input. Data is a pipe the pump fills with `stdin_data` and then
// closes, which is the end of input.
Stream SetUpSource(Source source) {
  Stream s;
  switch (source) {
    case Source::Data: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) < 0) FailWithErrno("pipe");
      s.child.fd = p[0];
      s.parent = p[1];
      SetNonBlocking(s.parent);
      break;
    }
    case Source::DevNull: s.child.fd = OpenDevNull(O_RDONLY); break;
    case Source::Pty: s.child.kind = ChildEnd::Kind::Terminal; break;
    case Source::Closed: s.child.kind = ChildEnd::Kind::Closed; break;
  }
  return s;
}

// Standard output or error. A Pipe is read by the pump as the child writes;
// a File or FullFile is read back by the collector; a BrokenPipe's reading
// end is closed here, before the child exists, so its first write fails.
// A pipe whose buffer holds all but `room` bytes (rounded as the kernel
// keeps it, in pages): the child's writes beyond that block.
void FillPipe(int fd, std::size_t room) {
  int size = fcntl(fd, F_GETPIPE_SZ);
  if (size < 0) FailWithErrno("F_GETPIPE_SZ");
  std::size_t want =
      static_cast<std::size_t>(size) > room ? static_cast<std::size_t>(size) - room : 0;
  const std::string chunk(4096, '.');
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  while (want > 0) {
    ssize_t n = write(fd, chunk.data(), std::min(want, chunk.size()));
    if (n <= 0) break;
    want -= static_cast<std::size_t>(n);
  }
  fcntl(fd, F_SETFL, flags);  // the child's end blocks, as a pipe's does
}

Stream SetUpSink(Sink sink, std::size_t full_pipe_room) {
  Stream s;
  switch (sink) {
    case Sink::Pipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) < 0) FailWithErrno("pipe");
      s.parent = p[0];
      s.child.fd = p[1];
      SetNonBlocking(s.parent);
      break;
    }
    case Sink::FullPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) < 0) FailWithErrno("pipe");
      s.held = p[0];
      s.child.fd = p[1];
      FillPipe(p[1], full_pipe_room);
      break;
    }
    case Sink::BrokenPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) < 0) FailWithErrno("pipe");
      close(p[0]);
      s.child.fd = p[1];
      break;
    }
    case Sink::File:
    case Sink::FullFile:
      // The size limit of FullFile is the child's RLIMIT_FSIZE, set at spawn.
      s.file = MakeScratchFile();
      s.child.fd = open(s.file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (s.child.fd < 0) FailWithErrno("open " + s.file);
      break;
    case Sink::DevNull: s.child.fd = OpenDevNull(O_WRONLY); break;
    case Sink::Pty: s.child.kind = ChildEnd::Kind::Terminal; break;
    case Sink::Closed: s.child.kind = ChildEnd::Kind::Closed; break;
    case Sink::Stdout: s.child.kind = ChildEnd::Kind::Stdout; break;
  }
  return s;
}

// A run as the user: its tree is handed over first. The drive root of the
// job is the tree by default; a run without one starts in its tree.
void HandOverTrees(const RunSpec& job) {
  std::string tree = job.user_tree;
  if (tree.empty()) {
    auto root = job.env.find("PURGDIR_ROOT");
    tree = root != job.env.end() ? root->second : job.cwd;
  }
  std::vector<std::string> trees{tree};
  trees.insert(trees.end(), job.user_extras.begin(), job.user_extras.end());
  HandOver(trees, job.user_id);
}

}  // namespace

RunSetup SetUpRun(const RunSpec& job) {
  if (job.out == Sink::Stdout) throw FixtureError("Sink::Stdout is for standard error only");
  RunSetup setup;
  setup.as_user = (job.as_user || RunsAsUser()) && CanSwitchUser();
  if (setup.as_user) HandOverTrees(job);
  setup.argv.push_back(job.program);
  setup.argv.insert(setup.argv.end(), job.args.begin(), job.args.end());
  // PATH and the job's entries, nothing else of the test's environment.
  setup.environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (const auto& [name, value] : job.env) {
    const bool preload = setup.as_user && name == "LD_PRELOAD";
    setup.environment.push_back(name + "=" + (preload ? ReachablePreload(value) : value));
  }
  // As the user, the program and a program handed to a wrapper come from
  // where that user can reach them, wherever the checkout lies.
  if (setup.as_user) {
    for (auto& arg : setup.argv) arg = ReachableProgram(arg);
  }
  // The exceptions, unless the job names its own: the number of threads of
  // the test's own run (a suite registered a second time with
  // PURGDIR_THREADS=1 runs every program single-threaded), and the
  // sanitizers' options, so that a sanitizer build's programs halt on
  // their first report as its tests do.
  for (const char* name : {kThreadsVariable, "TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value && !job.env.count(name)) setup.environment.push_back(std::string(name) + "=" + value);
  }

  // A terminal is opened when the job asks for one or puts a stream on it.
  if (job.tty || job.in == Source::Pty || job.out == Sink::Pty || job.err == Sink::Pty) {
    setup.pty = OpenPty();
  }
  setup.in = SetUpSource(job.in);
  setup.out = SetUpSink(job.out, job.full_pipe_room);
  setup.err = SetUpSink(job.err, job.full_pipe_room);
  return setup;
}

}  // namespace harness
