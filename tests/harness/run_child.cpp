// Spawn: fork, and in the child put the set-up's streams, limits, terminal
// and directory in place, then execute the program.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "harness/hand_over.h"
#include "harness/run_stages.h"

namespace harness {
namespace {

// Makes descriptor `target` (0, 1 or 2) what `end` says.
void PlaceStream(const ChildEnd& end, int tty, int target) {
  switch (end.kind) {
    case ChildEnd::Kind::Closed: close(target); break;
    case ChildEnd::Kind::Terminal: dup2(tty, target); break;
    case ChildEnd::Kind::Stdout: dup2(1, target); break;
    case ChildEnd::Kind::Descriptor:
      if (end.fd != target) dup2(end.fd, target);
      break;
  }
}

// Ends the child with 125 and says why on its standard error: a run that
// was to go as the user must never go on as root.
[[noreturn]] void ChildFails(const char* why) {
  const char head[] = "harness: cannot become the ordinary user: ";
  (void)!write(2, head, sizeof head - 1);
  (void)!write(2, why, std::strlen(why));
  (void)!write(2, "\n", 1);
  _exit(125);
}

// Gives this process a mount namespace of its own, every mount in it
// private and read-only. nullptr when done, else the call that failed
// (errno says why). Async-signal-safe: the child runs it after the fork.
const char* EnterReadOnlyHost() {
  if (unshare(CLONE_NEWNS) != 0) return "unshare";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount";
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  if (mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr) != 0) return "mount_setattr";
  return nullptr;
}

// Runs in the child between fork and exec: only async-signal-safe calls, no
// allocation. A terminal that does not open or a directory that cannot be
// entered ends the child with 126, a program that cannot be executed with
// 127, as a shell would.
[[noreturn]] void ChildExec(const RunSpec& job, const RunSetup& setup, char* const* argv,
                            char* const* envp) {
  // The program starts as from a login shell: nothing blocked, the default
  // action for the signals the harness (or the test runner) may have changed.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ, SIGTTOU, SIGTTIN})
    signal(sig, SIG_DFL);

  // A session of its own: the terminal, if any, becomes its controlling
  // terminal (so /dev/tty opens and ^C reaches it), and at the deadline the
  // harness can kill the whole process group.
  setsid();
  int tty = -1;
  if (setup.pty.master >= 0) {
    tty = open(setup.pty.slave_name.c_str(), O_RDWR);
    if (tty < 0) _exit(126);
    ioctl(tty, TIOCSCTTY, 0);
  }
  PlaceStream(setup.in.child, tty, 0);
  PlaceStream(setup.out.child, tty, 1);
  PlaceStream(setup.err.child, tty, 2);

  if (job.out == Sink::FullFile || job.err == Sink::FullFile) {
    rlimit lim{job.full_file_limit, job.full_file_limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
  }
  if (job.max_open_files) {
    rlimit lim{*job.max_open_files, *job.max_open_files};
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (job.max_processes) {
    rlimit lim{*job.max_processes, *job.max_processes};
    setrlimit(RLIMIT_NPROC, &lim);
  }
  // A run that was to see every mount read-only never runs without that.
  if (job.read_only_host) {
    if (const char* failed = EnterReadOnlyHost()) {
      const char head[] = "harness: cannot make every mount read-only: ";
      (void)!write(2, head, sizeof head - 1);
      (void)!write(2, failed, std::strlen(failed));
      (void)!write(2, "\n", 1);
      _exit(124);
    }
  }
  // Last of all the user: no supplementary groups, then the group, then the
  // user (after which the other two could no longer change).
  if (setup.as_user) {
    if (setgroups(0, nullptr) != 0) ChildFails("setgroups");
    if (setgid(kUserGroup) != 0) ChildFails("setgid");
    if (setuid(job.user_id) != 0) ChildFails("setuid");
  }
  // Only 0, 1 and 2 reach the program: not the terminal opened above, nor
  // anything the test process holds without close-on-exec.
  close_range(3, ~0U, 0);
  if (chdir(job.cwd.c_str()) < 0) _exit(126);
  execve(argv[0], argv, envp);
  if (setup.as_user) {
    const char why[] = "harness: the ordinary user cannot execute the program\n";
    (void)!write(2, why, sizeof why - 1);
  }
  _exit(127);
}

// The NULL-terminated array of pointers execve takes.
std::vector<char*> ExecArray(std::vector<std::string>& strings) {
  std::vector<char*> array;
  for (auto& s : strings) array.push_back(s.data());
  array.push_back(nullptr);
  return array;
}

}  // namespace

std::string ReadOnlyHostRefused() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    close(fds[0]);
    if (const char* failed = EnterReadOnlyHost()) {
      const std::string why = std::string(failed) + ": " + std::strerror(errno);
      (void)!write(fds[1], why.data(), why.size());
      _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string why;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    why.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::string("waitpid: ") + std::strerror(errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "cannot make every mount read-only in a mount namespace of its own (" +
         (why.empty() ? std::string("the probe ended abnormally") : why) +
         "): needs root with CAP_SYS_ADMIN";
}

pid_t SpawnChild(const RunSpec& job, RunSetup& setup) {
  // Built before the fork: the child must not allocate.
  std::vector<char*> argv = ExecArray(setup.argv);
  std::vector<char*> envp = ExecArray(setup.environment);

  pid_t pid = fork();
  if (pid < 0) FailWithErrno("fork");
  if (pid == 0) ChildExec(job, setup, argv.data(), envp.data());

  // The child's ends belong to the child now: closing them here is what lets
  // a pipe's reader see the end of file once the child (and its own
  // children) are done with it.
  for (Stream* s : {&setup.in, &setup.out, &setup.err}) {
    if (s->child.kind == ChildEnd::Kind::Descriptor && s->child.fd >= 0) {
      close(s->child.fd);
      s->child.fd = -1;
    }
  }
  return pid;
}

}  // namespace harness
