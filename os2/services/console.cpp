#include "os2/services/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/end_of_run.h"
#include "os2/services/errors.h"

namespace os2::linux_layer {
namespace {

// What the break handler and Exit need to give the terminal back: kept
// where a signal handler can reach it.
struct TerminalRestore {
  volatile sig_atomic_t active = 0;
  int fd = -1;
  termios saved{};
};
TerminalRestore g_terminal;
SignalHandler g_break_handler = nullptr;

// Standard output to a regular file is collected and handed to the host in
// large writes: the program looks at no result of its writes to standard
// output, so what counts is the bytes and their order, and those stay.
// Everything collected is written before anything else is written or read
// at the console, at the exit, on the break, once it is 100 ms old, and
// whenever the room is full. Kept where the break handler reaches it.
struct CollectedOutput {
  char data[64 * 1024];
  std::size_t length = 0;  // changed only after the bytes below it are in place
  bool on = false;
  timespec first{};  // when the oldest byte collected came
};
CollectedOutput g_out;
constexpr long kOldestNanoseconds = 100'000'000;

bool WriteAll(int fd, const char* p, std::size_t n);

// Writes what is collected. SIGINT waits meanwhile, so that its handler
// never writes the same bytes again nor loses them; in the handler itself
// the signal is blocked already.
Error WriteCollected() {
  if (g_out.length == 0) return kNoError;
  sigset_t intr, before;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  pthread_sigmask(SIG_BLOCK, &intr, &before);
  const bool ok = WriteAll(1, g_out.data, g_out.length);
  const int e = errno;
  g_out.length = 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok ? kNoError : ErrorFromErrno(e);
}

// The same as an entry of what a run gives back at its end (async-signal-
// safe: write and the signal mask only).
void WriteOutCollected() { WriteCollected(); }

bool OldestIsDue() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long age =
      (now.tv_sec - g_out.first.tv_sec) * 1'000'000'000LL + (now.tv_nsec - g_out.first.tv_nsec);
  return age >= kOldestNanoseconds;
}

// Collects `n` bytes for standard output; the first failure of the writes
// it makes is its answer.
Error Collect(const char* p, std::size_t n) {
  Error first = kNoError;
  while (n > 0) {
    if (g_out.length == 0) clock_gettime(CLOCK_MONOTONIC_COARSE, &g_out.first);
    const std::size_t k = std::min(n, sizeof g_out.data - g_out.length);
    std::memcpy(g_out.data + g_out.length, p, k);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_out.length += k;
    p += k;
    n -= k;
    if (g_out.length == sizeof g_out.data) {
      const Error e = WriteCollected();
      if (e != kNoError && first == kNoError) first = e;
    }
  }
  if (g_out.length > 0 && OldestIsDue()) {
    const Error e = WriteCollected();
    if (e != kNoError && first == kNoError) first = e;
  }
  return first;
}

// Async-signal-safe: every ending runs it (host/end_of_run.h).
void RestoreTerminal() {
  if (g_terminal.active) {
    tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
    g_terminal.active = 0;
  }
}

// The break: the program's handler (which ends through DosExit), else the
// layer's own ending with 3. Either way only what is safe in a signal
// handler runs, and nothing waits for another thread.
void OnSigint(int) {
  host::MarkEndingBySignal();
  WriteCollected();
  if (g_break_handler) g_break_handler();
  host::GiveBackAtSignal();
  _exit(3);
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A keyboard line ends after this many characters, whatever follows: input
// that never ends a line cannot keep a question waiting.
constexpr std::size_t kLineLimit = 255;

// A standard handle that is closed gets a descriptor that can be neither
// read nor written (O_PATH), so that no descriptor the layer opens later
// takes its number: reads and writes on it still fail as on a closed handle.
void HoldIfClosed(int fd) {
  if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
  const int held = open("/dev/null", O_PATH);
  if (held >= 0 && held != fd) {
    dup2(held, fd);
    close(held);
  }
}

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// SIGHUP while the keyboard is open: the kernel's, when the terminal goes
// away, leaves the read to end without an answer; one that a process sends
// (kill) ends the run by that signal, the terminal given back first.
void OnHangupAtQuestion(int sig, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_KERNEL) return;
  host::DieBy(sig);
}

// What the keyboard shows of a typed character: all but control characters
// (TAB excepted).
bool IsEchoed(unsigned char c) { return !IsControl(c) || c == '\t'; }

}  // namespace

Console::Console() {
  // What is collected for standard output goes first, however the run ends.
  host::AtEnd(WriteOutCollected);
  host::AtEnd(RestoreTerminal);
  host::EndOnFatalSignals();
  signal(SIGPIPE, SIG_IGN);
  // In order, so that each held handle takes its own number.
  for (int fd = 0; fd < 3; ++fd) HoldIfClosed(fd);
  struct stat st;
  g_out.on = fstat(1, &st) == 0 && S_ISREG(st.st_mode);
}

Error Console::Write(std::uint16_t handle, const char* text, std::size_t length) {
  if (handle == 1 && g_out.on) return Collect(text, length);
  WriteCollected();
  return WriteAll(handle, text, length) ? kNoError : ErrorFromErrno(errno);
}

Error Console::OpenKeyboard() {
  WriteCollected();
  kbd_fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (kbd_fd_ < 0) return kNoError;  // no terminal: standard input is the keyboard
  termios t;
  if (tcgetattr(kbd_fd_, &t) < 0) {
    close(kbd_fd_);
    kbd_fd_ = -1;
    return kNoError;
  }
  // A terminal that goes away while the question waits ends the line read
  // (no answer: refused), rather than the program; a SIGHUP that another
  // process sends is still the fatal signal it always is.
  struct sigaction at_question {};
  at_question.sa_sigaction = OnHangupAtQuestion;
  at_question.sa_flags = SA_SIGINFO;
  sigfillset(&at_question.sa_mask);
  sigaction(SIGHUP, nullptr, &hangup_before_);
  if (hangup_before_.sa_handler != SIG_IGN) sigaction(SIGHUP, &at_question, nullptr);
  g_terminal.fd = kbd_fd_;
  g_terminal.saved = t;
  // Read key by key and echo ourselves; Ctrl+C still raises SIGINT. Ctrl+Z
  // is a character of the line (the question skips it like a blank), not
  // the key that suspends the program.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  t.c_lflag |= ISIG;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  g_terminal.active = 1;
  if (tcsetattr(kbd_fd_, TCSANOW, &t) < 0) g_terminal.active = 0;
  return kNoError;
}

Error Console::ReadLine(char* buf, std::size_t room, std::size_t* length) {
  WriteCollected();
  std::size_t n = 0;
  *length = 0;
  if (kbd_fd_ < 0) {
    // Standard input, not echoed; a line ends at LF. A last line without
    // one still counts; nothing at all is the end of input. A line also
    // ends after 255 characters.
    for (std::size_t taken = 0; taken < kLineLimit;) {
      char c;
      ssize_t r = read(0, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (n == 0) return kErrorGenFailure;
        break;
      }
      ++taken;
      if (c == '\n') break;
      if (n < room) buf[n++] = c;
    }
    *length = n;
    return kNoError;
  }
  const unsigned char eof = g_terminal.saved.c_cc[VEOF];
  for (;;) {
    unsigned char c;
    ssize_t r = read(kbd_fd_, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {  // the terminal went away
      hung_up_ = true;
      return kErrorGenFailure;
    }
    if (c == '\r' || c == '\n') break;
    if (c == 0x7F || c == 0x08) {
      if (n == 0) continue;
      // One character back, with the continuation bytes of a UTF-8 one;
      // the screen goes back only over what was shown.
      do --n;
      while (n > 0 && (static_cast<unsigned char>(buf[n]) & 0xC0) == 0x80);
      if (IsEchoed(static_cast<unsigned char>(buf[n]))) WriteAll(kbd_fd_, "\b \b", 3);
      continue;
    }
    if (c == eof && n == 0) return kErrorGenFailure;
    if (n >= room) continue;
    buf[n++] = static_cast<char>(c);
    if (IsEchoed(c)) WriteAll(kbd_fd_, reinterpret_cast<const char*>(&c), 1);
    if (n >= kLineLimit) break;
  }
  *length = n;
  return kNoError;
}

Error Console::CloseKeyboard() {
  if (kbd_fd_ >= 0) {
    RestoreTerminal();
    if (!hung_up_) sigaction(SIGHUP, &hangup_before_, nullptr);
    close(kbd_fd_);
    kbd_fd_ = -1;
    g_terminal.fd = -1;
  }
  return kNoError;
}

Error Console::SetBreakHandler(SignalHandler handler) {
  g_break_handler = handler;
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  sigfillset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) < 0) return ErrorFromErrno(errno);
  return kNoError;
}

void Console::Exit(std::uint8_t code) {
  host::GiveBackAsEnding();
  _exit(code);
}

}  // namespace os2::linux_layer
