// Pump: the harness's side of a running child. One loop, in turns of at
// most 5 ms, does everything a user at the keyboard and a reader of the
// output would do, until the child ends or the job's time is up.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>

#include "harness/run_stages.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

struct PumpState {
  Pumped result;
  bool break_when_sent = false;  // the break on the job's condition
  // Everything the child wrote to any captured stream (pipes and terminal),
  // in arrival order: the dialog and the break wait for text here, wherever
  // the program wrote it.
  std::string seen;
  std::size_t match_from = 0;  // where the next dialog step starts looking
  std::size_t stdin_sent = 0;
  bool sigint_sent = false;
  bool kill_sent = false;
};

// Reads all that `fd` holds now into `into` (and `seen`). At the end of file,
// or EIO once the terminal's last user has left, closes it and sets it to -1.
void Drain(int& fd, std::string& into, std::string& seen) {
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
    close(fd);
    fd = -1;
    return;
  }
}

// The harness's ends of the terminal closed: the child's side hangs up.
void HangUp(Pty& pty) {
  for (int* fd : {&pty.master, &pty.slave}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// The conversation: each step waits for its text after the end of the
// previous step's match (so two steps waiting for the same prompt wait for
// two prompts), then types. Steps that are ready go in one turn; a step whose
// text has not come yet, or whose typing fails, waits for the next turn.
void Converse(const RunSpec& job, Pty& pty, PumpState& st) {
  while (pty.master >= 0 && st.result.steps_done < job.dialog.size()) {
    const Step& s = job.dialog[st.result.steps_done];
    std::size_t end = st.match_from;
    if (!s.wait_for.empty()) {
      std::size_t at = st.match_from > st.seen.size() ? std::string::npos
                                                      : st.seen.find(s.wait_for, st.match_from);
      if (at == std::string::npos) return;
      end = at + s.wait_for.size();
    }
    st.match_from = end;
    if (!s.type.empty() && write(pty.master, s.type.data(), s.type.size()) < 0) return;
    ++st.result.steps_done;
    if (s.hang_up) HangUp(pty);
  }
}

// The break: SIGINT once, as soon as its text has been written anywhere
// (counted from the start, independently of the dialog); and once more as
// soon as the job's condition holds.
void MaybeInterrupt(const RunSpec& job, pid_t pid, PumpState& st) {
  if (job.sigint_when && !st.break_when_sent && job.sigint_when()) {
    kill(pid, SIGINT);
    st.break_when_sent = true;
  }
  if (st.sigint_sent || st.seen.find(job.sigint_after) == std::string::npos) return;
  kill(pid, SIGINT);
  st.sigint_sent = true;
}

// The child's threads now: the entries of /proc/<pid>/task, "." and ".."
// aside (0 once it is gone). Before exec that is the forked harness alone.
// The first line of a small file in /proc ("" when it cannot be read).
std::string ReadFirstLine(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return "";
  std::string s(buf, static_cast<std::size_t>(n));
  return s.substr(0, s.find('\n'));
}

int CountThreads(const std::string& task_dir) {
  DIR* d = opendir(task_dir.c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Whether one of the child's threads sleeps in a write to a pipe: its
// system call is write or writev, and the kernel says where it waits.
bool WriteBlocks(const std::string& task_dir) {
  DIR* d = opendir(task_dir.c_str());
  if (d == nullptr) return false;
  bool blocked = false;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = task_dir + "/" + e->d_name;
    std::string call = ReadFirstLine(task + "/syscall");
    std::string wchan = ReadFirstLine(task + "/wchan");
    const bool writing = call.rfind("1 ", 0) == 0 || call.rfind("20 ", 0) == 0;
    if (writing && wchan.find("pipe_write") != std::string::npos) blocked = true;
  }
  closedir(d);
  return blocked;
}

// The job's own ending: its signal once its text has come, once a write
// blocks, or at its moment.
void MaybeKill(const RunSpec& job, pid_t pid, const std::string& task_dir, Clock::time_point start,
               PumpState& st) {
  if (st.kill_sent) return;
  const bool now = job.kill_at                  ? Clock::now() >= start + *job.kill_at
                   : job.kill_when_write_blocks ? WriteBlocks(task_dir)
                                                : st.seen.find(job.kill_after) != std::string::npos;
  if (!now) return;
  kill(pid, job.kill_signal);
  st.kill_sent = true;
}

// Whether the child has ended. It is left unreaped (a zombie) for the
// collector, which takes its status.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Writes what the pipe takes of the rest of `stdin_data`; closes it (the end
// of input) once all is written, or when the child has closed its end.
void FeedInput(const RunSpec& job, int& fd, PumpState& st) {
  ssize_t n =
      write(fd, job.stdin_data.data() + st.stdin_sent, job.stdin_data.size() - st.stdin_sent);
  if (n > 0) st.stdin_sent += static_cast<std::size_t>(n);
  if ((n < 0 && errno != EAGAIN && errno != EINTR) || st.stdin_sent == job.stdin_data.size()) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

Pumped PumpRun(const RunSpec& job, pid_t pid, RunSetup& setup) {
  signal(SIGPIPE, SIG_IGN);  // the harness writes to pipes the child may close
  PumpState st;
  st.sigint_sent = job.sigint_after.empty();
  st.kill_sent = job.kill_after.empty() && !job.kill_when_write_blocks && !job.kill_at;
  int& in = setup.in.parent;
  int& out = setup.out.parent;
  int& err = setup.err.parent;
  int& master = setup.pty.master;
  if (in >= 0 && job.stdin_data.empty()) {  // no data: the end of input at once
    close(in);
    in = -1;
  }
  const auto start = Clock::now();
  const auto deadline = start + job.timeout;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";

  for (;;) {
    st.result.peak_threads = std::max(st.result.peak_threads, CountThreads(task_dir));
    Converse(job, setup.pty, st);
    MaybeInterrupt(job, pid, st);
    MaybeKill(job, pid, task_dir, start, st);

    // Once the child has ended, what it wrote is still buffered in the pipes
    // and the terminal: read that, and stop. Its own children may hold the
    // pipes open longer; the run does not wait for them.
    if (HasEnded(pid)) {
      if (out >= 0) Drain(out, st.result.out, st.seen);
      if (err >= 0) Drain(err, st.result.err, st.seen);
      if (master >= 0) Drain(master, st.result.tty, st.seen);
      return st.result;
    }

    // At the deadline the child and everything in its session's process
    // group is killed; what it wrote until then is kept.
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (job.stacks_on_timeout) st.result.stacks = ThreadStacks(pid);
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      st.result.timed_out = true;
      return st.result;
    }

    std::vector<pollfd> fds;
    if (out >= 0) fds.push_back({out, POLLIN, 0});
    if (err >= 0) fds.push_back({err, POLLIN, 0});
    if (master >= 0) fds.push_back({master, POLLIN, 0});
    if (in >= 0) fds.push_back({in, POLLOUT, 0});
    // A turn ends after 5 ms at most (1 ms while a break waits for its
    // condition, looked at every turn), and at the moment of the job's signal.
    const long turn_ms = job.sigint_when && !st.break_when_sent ? 1 : 5;
    auto wait = std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(turn_ms));
    if (!st.kill_sent && job.kill_at) {
      const auto until = std::chrono::duration_cast<std::chrono::microseconds>(
          start + *job.kill_at - Clock::now());
      wait = std::max<std::chrono::microseconds>(std::min(wait, until), {});
    }
    const timespec ts{static_cast<time_t>(wait.count() / 1000000),
                      static_cast<long>(wait.count() % 1000000) * 1000};
    ppoll(fds.data(), fds.size(), &ts, nullptr);
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == out)
        Drain(out, st.result.out, st.seen);
      else if (p.fd == err)
        Drain(err, st.result.err, st.seen);
      else if (p.fd == master)
        Drain(master, st.result.tty, st.seen);
      else if (p.fd == in)
        FeedInput(job, in, st);
    }
  }
}

}  // namespace harness
