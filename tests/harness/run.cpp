#include "harness/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "harness/tree.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  throw FixtureError(what + ": " + std::strerror(errno));
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) Fail("fcntl");
}

// A regular file that the child writes and the harness reads back.
std::string MakeScratchFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/purgdir-out-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) Fail("mkstemp");
  close(fd);
  return name;
}

struct Pty {
  int master = -1;
  int slave = -1;  // held open by the harness so the master never reads EIO early
  std::string slave_name;
};

Pty OpenPty() {
  Pty p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (p.master < 0) Fail("posix_openpt");
  if (grantpt(p.master) < 0 || unlockpt(p.master) < 0) Fail("grantpt");
  char name[128];
  if (ptsname_r(p.master, name, sizeof name) != 0) Fail("ptsname_r");
  p.slave_name = name;
  // Output bytes pass unchanged, so the programs' CR LF can be compared
  // exactly; input keeps the usual line discipline (echo, ^C, CR -> LF).
  int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) Fail("open pty slave");
  termios t{};
  if (tcgetattr(slave, &t) < 0) Fail("tcgetattr");
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(slave, TCSANOW, &t) < 0) Fail("tcsetattr");
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  p.slave = slave;
  SetNonBlocking(p.master);
  return p;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ChildExec(const RunSpec& job, const Pty& pty, int in_fd, int out_fd,
                            int err_fd, char* const* argv, char* const* envp) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ, SIGTTOU, SIGTTIN})
    signal(sig, SIG_DFL);
  setsid();
  int tty = -1;
  if (pty.master >= 0) {
    tty = open(pty.slave_name.c_str(), O_RDWR);
    if (tty < 0) _exit(126);
    ioctl(tty, TIOCSCTTY, 0);
  }
  auto place = [&](int fd, int target) {
    if (fd == -2) {
      close(target);
    } else if (fd == -3) {
      dup2(tty, target);
    } else if (fd != target) {
      dup2(fd, target);
    }
  };
  place(in_fd, 0);
  place(out_fd, 1);
  place(err_fd, 2);
  if (job.out == Sink::FullFile || job.err == Sink::FullFile) {
    rlimit lim{job.full_file_limit, job.full_file_limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
  }
  if (job.max_open_files) {
    rlimit lim{*job.max_open_files, *job.max_open_files};
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  close_range(3, ~0U, 0);
  if (chdir(job.cwd.c_str()) < 0) _exit(126);
  execve(job.program.c_str(), argv, envp);
  _exit(127);
}

bool ContainsFrom(const std::string& hay, std::size_t from, const std::string& needle,
                  std::size_t* end) {
  if (from > hay.size()) return false;
  std::size_t at = hay.find(needle, from);
  if (at == std::string::npos) return false;
  *end = at + needle.size();
  return true;
}

}  // namespace

std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

std::string Describe(const RunResult& r) {
  if (r.timed_out) return "timed out";
  if (r.signal) return "signal " + std::to_string(r.signal);
  return "exit " + std::to_string(r.exit_code);
}

RunResult RunProgram(const RunSpec& job) {
  // A purge started in whatever directory the test binary happens to run in
  // would empty that directory: every run names where it starts.
  if (job.cwd.empty()) throw FixtureError("RunSpec.cwd is empty: say where the program starts");
  signal(SIGPIPE, SIG_IGN);  // the harness itself writes to pipes that may close

  const bool want_tty = job.tty || job.in == Source::Pty || job.out == Sink::Pty ||
                        job.err == Sink::Pty;
  Pty pty;
  if (want_tty) pty = OpenPty();

  // Child-side descriptors: >= 0 a real fd, -2 closed, -3 the terminal.
  int in_child = -1, in_parent = -1;
  switch (job.in) {
    case Source::Data: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) < 0) Fail("pipe");
      in_child = p[0];
      in_parent = p[1];
      SetNonBlocking(in_parent);
      break;
    }
    case Source::DevNull:
      in_child = open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case Source::Pty:
      in_child = -3;
      break;
    case Source::Closed:
      in_child = -2;
      break;
  }

  struct SinkSetup {
    int child = -1, parent = -1;
    std::string file;
  };
  auto setup_sink = [&](Sink s) {
    SinkSetup r;
    switch (s) {
      case Sink::Pipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) Fail("pipe");
        r.parent = p[0];
        r.child = p[1];
        SetNonBlocking(r.parent);
        break;
      }
      case Sink::BrokenPipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) Fail("pipe");
        close(p[0]);
        r.child = p[1];
        break;
      }
      case Sink::File:
      case Sink::FullFile:
        r.file = MakeScratchFile();
        r.child = open(r.file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (r.child < 0) Fail("open " + r.file);
        break;
      case Sink::DevNull:
        r.child = open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
      case Sink::Pty:
        r.child = -3;
        break;
      case Sink::Closed:
        r.child = -2;
        break;
    }
    return r;
  };
  SinkSetup out = setup_sink(job.out);
  SinkSetup err = setup_sink(job.err);

  std::vector<std::string> arg_store{job.program};
  arg_store.insert(arg_store.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store{"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const auto& [k, v] : job.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) ChildExec(job, pty, in_child, out.child, err.child, argv.data(), envp.data());

  for (int fd : {in_child, out.child, err.child})
    if (fd >= 0) close(fd);

  RunResult res;
  const auto deadline = Clock::now() + job.timeout;
  std::size_t stdin_sent = 0;
  if (in_parent >= 0 && job.stdin_data.empty()) {
    close(in_parent);
    in_parent = -1;
  }
  std::size_t step = 0, match_from = 0;
  bool sigint_sent = job.sigint_after.empty();
  int status = 0;
  bool exited = false;

  // Everything the child wrote to any captured stream, in arrival order: the
  // dialog and the break wait for text here, wherever the program wrote it.
  std::string seen;
  auto drain = [&seen](int& fd, std::string& into) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        seen.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      close(fd);  // end of file, or EIO once the terminal's last user left
      fd = -1;
      return;
    }
  };

  for (;;) {
    // The conversation on the terminal and the break.
    while (pty.master >= 0 && step < job.dialog.size()) {
      const Step& s = job.dialog[step];
      std::size_t end = match_from;
      if (!s.wait_for.empty() && !ContainsFrom(seen, match_from, s.wait_for, &end)) break;
      match_from = end;
      if (!s.type.empty() && write(pty.master, s.type.data(), s.type.size()) < 0) break;
      ++step;
    }
    if (!sigint_sent && seen.find(job.sigint_after) != std::string::npos) {
      kill(pid, SIGINT);
      sigint_sent = true;
    }

    if (!exited) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
    if (exited) {
      // Whatever is still buffered in the pipes and the terminal.
      if (out.parent >= 0) drain(out.parent, res.out);
      if (err.parent >= 0) drain(err.parent, res.err);
      if (pty.master >= 0) drain(pty.master, res.tty);
      break;
    }

    std::vector<pollfd> fds;
    if (out.parent >= 0) fds.push_back({out.parent, POLLIN, 0});
    if (err.parent >= 0) fds.push_back({err.parent, POLLIN, 0});
    if (pty.master >= 0) fds.push_back({pty.master, POLLIN, 0});
    if (in_parent >= 0) fds.push_back({in_parent, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      res.timed_out = true;
      break;
    }
    poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 20)));
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == out.parent) drain(out.parent, res.out);
      else if (p.fd == err.parent) drain(err.parent, res.err);
      else if (p.fd == pty.master) drain(pty.master, res.tty);
      else if (p.fd == in_parent) {
        ssize_t n = write(in_parent, job.stdin_data.data() + stdin_sent,
                          job.stdin_data.size() - stdin_sent);
        if (n > 0) stdin_sent += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
            stdin_sent == job.stdin_data.size()) {
          close(in_parent);
          in_parent = -1;
        }
      }
    }
  }

  if (pty.slave >= 0) {
    termios t{};
    if (tcgetattr(pty.slave, &t) == 0) res.tty_lflag_after = t.c_lflag;
  }
  for (int fd : {in_parent, out.parent, err.parent, pty.master, pty.slave})
    if (fd >= 0) close(fd);
  if (!res.timed_out) {
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  }
  res.dialog_done = step == job.dialog.size();
  if (!out.file.empty()) {
    res.out = ReadFile(out.file);
    unlink(out.file.c_str());
  }
  if (!err.file.empty()) {
    res.err = ReadFile(err.file);
    unlink(err.file.c_str());
  }
  return res;
}

}  // namespace harness
