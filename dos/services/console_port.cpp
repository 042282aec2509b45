#include "dos/services/console_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "dos/services/errors.h"
#include "host/end_of_run.h"

namespace dos {
namespace {

constexpr int kStdErr = 2;

// Standard output's buffer is process-wide: the break handler writes it out.
struct OutputBuffer {
  char data[128];
  std::size_t length = 0;
  bool buffered = true;
};
OutputBuffer g_out;
// The standard handles that were closed when the port was made.
bool g_closed[3] = {};
// Set while the buffer is being changed: a break then only raises g_break,
// and the change ends the run once it is done.
volatile sig_atomic_t g_busy = 0;
volatile sig_atomic_t g_break = 0;

// Only async-signal-safe calls: it runs in the SIGINT handler.
void WriteOutBuffer() {
  std::size_t done = 0;
  while (done < g_out.length) {
    ssize_t n = ::write(kStdOut, g_out.data + done, g_out.length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  g_out.length = 0;
}

// What the run must give back goes back (end_of_run.h); the closing of
// descriptors is not waited for: the kernel closes what is left.
[[noreturn]] void EndOnBreak() {
  host::MarkEndingBySignal();
  WriteOutBuffer();
  host::GiveBackAtSignal();
  _exit(255);
}

void OnInterrupt(int) {
  if (g_busy) {
    g_break = 1;  // the buffer is being changed; the layer ends the run right after
    return;
  }
  EndOnBreak();
}

// Marks the buffer busy for its lifetime; a break that came meanwhile ends
// the run when it goes.
struct BufferGuard {
  BufferGuard() {
    g_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~BufferGuard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_busy = 0;
    CheckBreak();
  }
  BufferGuard(const BufferGuard&) = delete;
  BufferGuard& operator=(const BufferGuard&) = delete;
};

// Hands the buffer to the host in one write; it is empty afterwards, even
// when the host took only part of it (101).
Error FlushBuffer() {
  if (g_out.length == 0) return kOk;
  ssize_t n;
  do {
    n = ::write(kStdOut, g_out.data, g_out.length);
  } while (n < 0 && errno == EINTR);
  Error e = kOk;
  if (n < 0) {
    e = ErrorFromErrno(errno);
  } else if (static_cast<std::size_t>(n) < g_out.length) {
    e = kDiskWriteError;
  }
  g_out.length = 0;
  return e;
}

// Writes all of `count` bytes to a descriptor: 101 when it takes fewer.
Error WriteAll(int fd, const char* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) {
      CheckBreak();
      continue;
    }
    if (n < 0) return ErrorFromErrno(errno);
    if (n == 0) return kDiskWriteError;
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

// A standard handle that is closed gets a descriptor that can be neither
// read nor written (O_PATH), so that no descriptor the layer opens later
// takes its number: reads and writes on it still fail as on a closed handle.
bool HoldIfClosed(int fd) {
  if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return false;
  const int held = ::open("/dev/null", O_PATH);
  if (held >= 0 && held != fd) {
    ::dup2(held, fd);
    ::close(held);
  }
  return true;
}

bool IsClosedStandardHandle(int handle) { return handle >= 0 && handle < 3 && g_closed[handle]; }

}  // namespace

void CheckBreak() {
  if (g_break) EndOnBreak();
}

ConsolePort::ConsolePort() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigfillset(&sa.sa_mask);  // no other ending breaks into the break's
  sa.sa_flags = 0;          // no SA_RESTART: a waiting read ends at once
  sigaction(SIGINT, &sa, nullptr);
  host::EndOnFatalSignals();
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit fails with EFBIG, as a full disk does.
  signal(SIGXFSZ, SIG_IGN);

  // In order, so that each held handle takes its own number.
  for (int fd = 0; fd < 3; ++fd) g_closed[fd] = HoldIfClosed(fd);

  struct stat st;
  g_out.buffered = g_closed[kStdOut] || !(::fstat(kStdOut, &st) == 0 && S_ISCHR(st.st_mode));
}

// A character device has bit 7, NUL (bit 2) too when it is /dev/null's
// device, and a terminal bits 0 and 1 as well; anything else is a disk file
// on drive C: (2 in the low bits).
Error ConsolePort::GetDeviceInfo(int handle, std::uint16_t& word) {
  if (IsClosedStandardHandle(handle)) return ErrorFromErrno(EBADF);
  struct stat st;
  if (::fstat(handle, &st) != 0) return ErrorFromErrno(errno);
  if (S_ISCHR(st.st_mode)) {
    word = kDeviceCharacter;
    struct stat null_st;
    if (::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
        null_st.st_rdev == st.st_rdev)
      word |= kDeviceNul;
    if (::isatty(handle) == 1) word |= kDeviceConsoleIn | kDeviceConsoleOut;
  } else {
    word = 2;  // a disk file on drive C:
  }
  return kOk;
}

// A full buffer is handed over at once; the first failure of the write's
// hand-overs is its answer, and the bytes after it still go to the buffer.
Error ConsolePort::Write(int handle, const char* data, std::size_t count) {
  if (handle != kStdOut) return WriteAll(handle, data, count);
  if (!g_out.buffered) return WriteAll(kStdOut, data, count);
  Error first = kOk;
  BufferGuard guard;
  for (std::size_t i = 0; i < count; ++i) {
    g_out.data[g_out.length++] = data[i];
    if (g_out.length == sizeof g_out.data) {
      Error e = FlushBuffer();
      if (e && !first) first = e;
    }
  }
  return first;
}

// A read that a signal interrupts is tried again, after the break check.
Error ConsolePort::Read(int handle, char* data, std::size_t count, std::size_t& got) {
  got = 0;
  for (;;) {
    CheckBreak();
    ssize_t n = ::read(handle, data, count);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return kOk;
    }
    if (errno != EINTR) return ErrorFromErrno(errno);
  }
}

// Straight to standard output, past the buffer; a failure goes unseen.
void ConsolePort::DirectConsoleOutput(char c) {
  ssize_t n;
  do {
    n = ::write(kStdOut, &c, 1);
  } while (n < 0 && errno == EINTR);
}

void ConsolePort::CloseStreams() {
  BufferGuard guard;
  FlushBuffer();
}

void ConsolePort::Exit(std::uint8_t code) {
  CloseStreams();
  host::GiveBackAtEnd();
  ::close(kStdIn);
  ::close(kStdOut);
  _exit(code);
}

// Standard output and standard error may be one pipe or one file: what
// the buffer holds goes first, so the line comes after it whole.
void ConsolePort::WriteErrorLine(const std::string& line) {
  {
    BufferGuard guard;
    FlushBuffer();
  }
  std::string l = line;
  l += '\n';
  WriteAll(kStdErr, l.data(), l.size());
}

}  // namespace dos
