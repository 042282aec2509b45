// Runs a built program the way a user or a script would: in a given
// directory, with a given command line, environment, standard input and kind
// of standard output, optionally with a pseudo-terminal as its controlling
// terminal, and collects everything it wrote and how it ended.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/hand_over.h"

namespace harness {

// Where the child's standard output (or standard error) goes.
enum class Sink {
  Pipe,        // a pipe read by the harness (the default)
  File,        // a regular file, read back after the run
  DevNull,     // /dev/null, the character device
  Pty,         // the pseudo-terminal (needs Tty on the job, set implicitly)
  Closed,      // the descriptor is closed before exec
  FullFile,    // a regular file with RLIMIT_FSIZE at full_file_limit bytes
  BrokenPipe,  // a pipe whose reading end is already closed
  FullPipe,    // a pipe the harness fills (but for full_pipe_room bytes) and never reads
  Stdout,      // standard error only: standard output's own descriptor (2>&1)
};

// Where the child's standard input comes from.
enum class Source {
  Data,     // a pipe holding `stdin_data`, closed afterwards (end of input)
  DevNull,  // /dev/null
  Pty,      // the pseudo-terminal (keystrokes come from `dialog`)
  Closed,   // the descriptor is closed before exec
};

// One step of a conversation on the pseudo-terminal: wait until the child
// has written `wait_for` to any captured stream (its pipes or the terminal;
// counted from the end of the previous match), then type `type` at the
// terminal. An empty `wait_for` types at once. A "\x03" in
// `type` is the user's Ctrl+C (the terminal turns it into SIGINT).
// With `hang_up`, the harness then closes its ends of the terminal, as a
// closed terminal window does: the child's terminal is hung up, and what
// it shows from then on is not seen (no later step is taken).
struct Step {
  std::string wait_for;
  std::string type;
  bool hang_up = false;
};

// The programs' number of threads. A test process that has it in its
// environment passes it on to every run that does not set it itself, so
// that a suite registered with PURGDIR_THREADS=1 runs single-threaded.
inline constexpr char kThreadsVariable[] = "PURGDIR_THREADS";

struct RunSpec {
  std::string program;            // host path of the executable
  std::vector<std::string> args;  // without the program name
  std::string cwd;                // host directory to start in (required)
  // The child's environment is PATH plus exactly these entries: nothing of
  // the test's own environment (LANG, PURGDIR, ...) leaks into a run, but
  // for PURGDIR_THREADS (kThreadsVariable) and the sanitizers' options
  // (TSAN_OPTIONS, ASAN_OPTIONS, UBSAN_OPTIONS) when these entries lack them.
  std::map<std::string, std::string> env;

  Source in = Source::Data;
  std::string stdin_data;
  Sink out = Sink::Pipe;
  Sink err = Sink::Pipe;
  std::size_t full_file_limit = 0;  // bytes allowed for Sink::FullFile
  std::size_t full_pipe_room = 0;   // bytes a Sink::FullPipe still takes

  // Give the child a pseudo-terminal as controlling terminal. Implied when
  // `in`, `out` or `err` is Pty. The terminal passes output bytes unchanged
  // (no LF to CR LF mapping), and echoes what is typed as a terminal does.
  bool tty = false;
  std::vector<Step> dialog;

  // Send SIGINT to the child once this returns true (when set), asked about
  // every millisecond while the child runs: a break that waits for what the
  // run has done to the tree rather than for text.
  std::function<bool()> sigint_when;

  // Send SIGINT to the child once it has written this text to any captured
  // stream (empty: never). Works with Pipe and Pty sinks.
  std::string sigint_after;
  // Send `kill_signal` to the child once it has written `kill_after` to any
  // captured stream (empty: never), or, with `kill_when_write_blocks`, once
  // one of its threads sleeps in a write to a pipe (a Sink::FullPipe).
  std::string kill_after;
  bool kill_when_write_blocks = false;
  int kill_signal = SIGTERM;
  // Or send it this long after the child was started, whatever it wrote.
  std::optional<std::chrono::microseconds> kill_at;

  // Run as the ordinary user (harness::kUserId, hand_over.h), as every run
  // does when the test process has PURGDIR_TEST_AS_USER=1. Only root can
  // switch: for anyone else such a run is an ordinary run. Before the run
  // the harness hands over to that user `user_tree` (when empty: the drive
  // root PURGDIR_ROOT of `env`, else `cwd`) and each of `user_extras`,
  // which must all lie in the test's own TempDirs. The program, an argument
  // that names an executable file (a wrapper's program) and the libraries
  // of LD_PRELOAD that the user cannot reach where they lie (a checkout
  // below a 0700 directory) are run from copies the user can reach
  // (user_reach.h).
  bool as_user = false;
  std::string user_tree;
  std::vector<std::string> user_extras;
  // Which ordinary user: kUserId, or another id that the test knows no
  // other process uses, where the run counts the user's processes
  // (`max_processes`). Its group is kUserGroup all the same.
  uid_t user_id = kUserId;

  // Run the program in a mount namespace of its own in which every mount,
  // the host's "/" and all below it, is read-only: whatever it tries, it
  // changes no file anywhere. For runs that start where a regression would
  // reach the host itself. Needs root (CAP_SYS_ADMIN); where the host
  // refuses it, the child ends with 124 and says why on its standard error,
  // and the program does not run. ReadOnlyHostRefused() asks beforehand.
  bool read_only_host = false;

  std::optional<unsigned long> max_open_files;  // RLIMIT_NOFILE
  // RLIMIT_NPROC: the user's processes and threads, all of them, counted
  // by the kernel at each thread's start (root is not held to it).
  std::optional<unsigned long> max_processes;
  std::chrono::milliseconds timeout{60000};  // killed after this
  // At the deadline, before the kill, take every thread's stack (gdb when
  // the host has it, else what /proc tells of each thread): a hang's cause.
  bool stacks_on_timeout = false;
};

struct RunResult {
  int exit_code = -1;  // when the child exited
  int signal = 0;      // when a signal ended it
  bool timed_out = false;
  std::string out;           // standard output (Pipe, File, FullFile sinks)
  std::string err;           // standard error (Pipe, File sinks)
  std::string tty;           // everything shown on the pseudo-terminal
  bool dialog_done = false;  // every dialog step was matched and typed
  // The terminal's local modes (termios c_lflag) once the child has ended,
  // for runs with a pseudo-terminal: whether it was given back as it was.
  unsigned long tty_lflag_after = 0;
  unsigned long tty_lflag_before = 0;  // and as the child got it
  // The most threads the child was seen to have at once: its entries in
  // /proc/<pid>/task, counted at every turn of the harness's loop (at
  // least every 5 ms, and whenever the child writes). A thread that lives
  // between two counts is not seen, so this is a lower bound of the peak.
  int peak_threads = 0;
  // Every thread's stack at the deadline (stacks_on_timeout, timed out).
  std::string stacks;
};

// (Not "Run": that name is taken inside a TEST body by testing::Test::Run.)
RunResult RunProgram(const RunSpec& job);

// Why a run with read_only_host cannot be made here ("unshare: ..."), or
// "" when it can. Asked of a child process, which goes at once.
std::string ReadOnlyHostRefused();

// For a run that starts where a regression would purge the host itself
// (its "/"): the run goes as the ordinary user, who may remove nothing of
// root's, and, where the host allows it, with read_only_host. "" when both
// hold, else why the read-only host is refused (the run then goes as the
// user alone), for the test's SkipUnlessRequired.
std::string ShieldHost(RunSpec& job);

// "exit 3", "signal 11", "timed out": for assertion messages.
std::string Describe(const RunResult& r);

}  // namespace harness

namespace harness {
// The lines joined, each followed by CR LF: the programs' line end.
std::string CrLf(const std::vector<std::string>& lines);
}  // namespace harness
