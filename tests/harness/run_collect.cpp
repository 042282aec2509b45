// Collect: reap the child, read what is left to read, close and remove
// everything set-up made, and say how the run ended.
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "harness/run_stages.h"
#include "harness/tree.h"

namespace harness {
namespace {

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A File or FullFile sink: the whole file is the output, then it goes.
void ReadBackFile(const Stream& s, std::string& into) {
  if (s.file.empty()) return;
  into = ReadFile(s.file);
  unlink(s.file.c_str());
}

}  // namespace

RunResult CollectRun(const RunSpec& job, pid_t pid, RunSetup& setup, Pumped pumped) {
  // The child has ended or been killed by now: this wait does not block.
  int status = 0;
  waitpid(pid, &status, 0);

  RunResult res;
  res.out = std::move(pumped.out);
  res.err = std::move(pumped.err);
  res.tty = std::move(pumped.tty);
  res.timed_out = pumped.timed_out;
  res.peak_threads = pumped.peak_threads;
  res.stacks = std::move(pumped.stacks);
  // A killed child's status says only that the harness killed it.
  if (!res.timed_out) {
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
  }
  res.dialog_done = pumped.steps_done == job.dialog.size();

  // The terminal's modes as the child left them (read through the slave the
  // harness kept open), to see that a program gives back what it changed.
  if (setup.pty.slave >= 0) {
    termios t{};
    if (tcgetattr(setup.pty.slave, &t) == 0) res.tty_lflag_after = t.c_lflag;
    res.tty_lflag_before = setup.pty.lflag;
  }
  for (int* fd : {&setup.in.parent, &setup.out.parent, &setup.err.parent, &setup.out.held,
                  &setup.err.held, &setup.pty.master, &setup.pty.slave}) {
    CloseIfOpen(*fd);
  }
  ReadBackFile(setup.out, res.out);
  ReadBackFile(setup.err, res.err);
  return res;
}

}  // namespace harness
