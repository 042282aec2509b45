// The four stages of RunProgram and the plain structs passed between them:
//
//   SetUpRun    the job's argument and environment lists, and every file,
//               pipe and pseudo-terminal it asks for, all opened here;
//   SpawnChild  fork; the child puts those in place and executes the program;
//   PumpRun     feeds standard input, holds the dialog on the terminal, sends
//               the break, reads the output, until the child ends or the
//               time is up;
//   CollectRun  reaps the child and turns everything into a RunResult.
//
// Only run.cpp and the stages' own files include this header.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "harness/run.h"

namespace harness {

// A pseudo-terminal, when the job wants one (master < 0 when not).
struct Pty {
  int master = -1;  // the harness's end: what the user types and sees
  int slave = -1;   // held open by the harness so the master never reads EIO early
  std::string slave_name;
  unsigned long lflag = 0;  // its local modes as the child gets it
};

// What one of the child's descriptors 0, 1, 2 becomes before exec.
struct ChildEnd {
  enum class Kind {
    Descriptor,  // `fd`, a descriptor the harness opened, duplicated onto it
    Terminal,    // the pseudo-terminal's slave
    Closed,      // nothing: the descriptor is closed
    Stdout,      // a copy of descriptor 1, once that is in place
  };
  Kind kind = Kind::Descriptor;
  int fd = -1;
};

// One standard stream as set up: the child's end, and what the harness keeps.
struct Stream {
  ChildEnd child;
  int parent = -1;   // the harness's end of a pipe (reads output, writes input)
  int held = -1;     // a full pipe's reading end: kept open, never read
  std::string file;  // a scratch file the child writes, read back after the run
};

// Set-up's result: everything the child needs, opened; nothing started yet.
struct RunSetup {
  std::vector<std::string> argv;         // the program's path first
  std::vector<std::string> environment;  // "NAME=value", in the order given
  Pty pty;
  Stream in, out, err;
  bool as_user = false;  // the child becomes the ordinary user before exec
};

// Pump's result: what the child wrote, and how far the run got.
struct Pumped {
  std::string out, err, tty;   // read from the pipes and the terminal's master
  std::size_t steps_done = 0;  // dialog steps matched and typed
  bool timed_out = false;      // the child was killed at the deadline
  int peak_threads = 0;        // most entries seen at once in /proc/<pid>/task
  std::string stacks;          // the threads' stacks before the kill at the deadline
};

RunSetup SetUpRun(const RunSpec& job);
pid_t SpawnChild(const RunSpec& job, RunSetup& setup);
Pumped PumpRun(const RunSpec& job, pid_t pid, RunSetup& setup);
RunResult CollectRun(const RunSpec& job, pid_t pid, RunSetup& setup, Pumped pumped);

// Every thread's stack of the running process `pid`, for a report.
std::string ThreadStacks(pid_t pid);

// Throws FixtureError naming `what` and the current errno's text.
[[noreturn]] void FailWithErrno(const std::string& what);

}  // namespace harness
