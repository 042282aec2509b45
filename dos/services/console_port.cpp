#include "dos/services/console_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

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
constexpr std::size_t kChunk = sizeof g_out.data;

// What the buffer handed to the host, when standard output is a regular
// file: whole buffers, collected and written in one write, before anything
// else is written or read at the console, when the program asks
// (SettleOutput), when the room is full and once the oldest is 100 ms old.
// The host is asked for the same bytes in the same order as by one write
// per buffer; where it takes fewer, the buffers from the first one it did
// not take whole on are written one by one, as handed over, so the bytes
// taken and the failures are those of one write per buffer.
struct HandedOver {
  char data[512 * kChunk];
  std::size_t length = 0;  // whole buffers
  bool on = false;
  timespec first{};  // when the oldest came
  Error failed = 0;  // the first failure that no Write or SettleOutput has answered
};
HandedOver g_handed;
constexpr long kOldestNanoseconds = 100'000'000;

// The standard handles that were closed when the port was made.
bool g_closed[3] = {};
// Set while the buffer is being changed: a break then only raises g_break,
// and the change ends the run once it is done.
volatile sig_atomic_t g_busy = 0;
volatile sig_atomic_t g_break = 0;

void WriteOutBytes(const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(kStdOut, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Only async-signal-safe calls: it runs in the SIGINT handler.
void WriteOutBuffer() {
  WriteOutBytes(g_handed.data, g_handed.length);
  g_handed.length = 0;
  WriteOutBytes(g_out.data, g_out.length);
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

// One hand-over to the host in one write: 101 when it takes fewer bytes.
Error WriteOnce(const char* data, std::size_t count) {
  ssize_t n;
  do {
    n = ::write(kStdOut, data, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrorFromErrno(errno);
  return static_cast<std::size_t>(n) < count ? kDiskWriteError : kOk;
}

void KeepFailure(Error& first, Error e) {
  if (e && !first) first = e;
}

// Writes what was handed over; its first failure is kept for the next
// answer. Under a BufferGuard.
void WriteHandedOver() {
  const std::size_t length = g_handed.length;
  if (length == 0) return;
  g_handed.length = 0;
  ssize_t n;
  do {
    n = ::write(kStdOut, g_handed.data, length);
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<std::size_t>(n) == length) return;
  Error first = kOk;
  std::size_t at;  // the first buffer that is written on its own
  if (n < 0) {
    first = ErrorFromErrno(errno);
    at = kChunk;
  } else if (static_cast<std::size_t>(n) % kChunk != 0) {
    first = kDiskWriteError;  // the host took part of this buffer
    at = (static_cast<std::size_t>(n) / kChunk + 1) * kChunk;
  } else {
    at = static_cast<std::size_t>(n);  // nothing of this buffer yet
  }
  for (; at < length; at += kChunk) KeepFailure(first, WriteOnce(g_handed.data + at, kChunk));
  KeepFailure(g_handed.failed, first);
}

bool OldestIsDue() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long age = (now.tv_sec - g_handed.first.tv_sec) * 1'000'000'000LL +
                        (now.tv_nsec - g_handed.first.tv_nsec);
  return age >= kOldestNanoseconds;
}

// The first failure not answered yet, which the answer now takes.
Error TakeFailure() {
  const Error e = g_handed.failed;
  g_handed.failed = kOk;
  return e;
}

// Hands the buffer to the host; it is empty afterwards, even when the host
// took only part of it (101). Under a BufferGuard.
Error FlushBuffer() {
  if (g_out.length == 0) return kOk;
  if (!g_handed.on || g_out.length < kChunk) {
    // Standard output elsewhere, or a buffer that is not full: at once.
    WriteHandedOver();
    const Error e = WriteOnce(g_out.data, g_out.length);
    g_out.length = 0;
    return e;
  }
  if (g_handed.length == sizeof g_handed.data) WriteHandedOver();
  if (g_handed.length == 0) clock_gettime(CLOCK_MONOTONIC_COARSE, &g_handed.first);
  std::memcpy(g_handed.data + g_handed.length, g_out.data, kChunk);
  g_handed.length += kChunk;
  g_out.length = 0;
  if (OldestIsDue()) WriteHandedOver();
  return kOk;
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
  const bool known = ::fstat(kStdOut, &st) == 0;
  g_out.buffered = g_closed[kStdOut] || !(known && S_ISCHR(st.st_mode));
  g_handed.on = !g_closed[kStdOut] && known && S_ISREG(st.st_mode);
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
// hand-overs (or of earlier ones that no answer has taken yet) is its
// answer, and the bytes after it still go to the buffer.
Error ConsolePort::Write(int handle, const char* data, std::size_t count) {
  if (handle != kStdOut) {
    {
      BufferGuard guard;
      WriteHandedOver();  // standard output may be the same file
    }
    return WriteAll(handle, data, count);
  }
  if (!g_out.buffered) return WriteAll(kStdOut, data, count);
  BufferGuard guard;
  Error first = TakeFailure();
  while (count > 0) {
    const std::size_t n = std::min(count, kChunk - g_out.length);
    std::memcpy(g_out.data + g_out.length, data, n);
    g_out.length += n;
    data += n;
    count -= n;
    if (g_out.length == kChunk) KeepFailure(first, FlushBuffer());
  }
  KeepFailure(first, TakeFailure());
  return first;
}

Error ConsolePort::SettleOutput() {
  BufferGuard guard;
  WriteHandedOver();
  return TakeFailure();
}

// A read that a signal interrupts is tried again, after the break check.
Error ConsolePort::Read(int handle, char* data, std::size_t count, std::size_t& got) {
  got = 0;
  {
    BufferGuard guard;
    WriteHandedOver();  // what was handed over is there before the program waits
  }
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
  {
    BufferGuard guard;
    WriteHandedOver();
  }
  ssize_t n;
  do {
    n = ::write(kStdOut, &c, 1);
  } while (n < 0 && errno == EINTR);
}

void ConsolePort::CloseStreams() {
  BufferGuard guard;
  WriteHandedOver();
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
    WriteHandedOver();
    FlushBuffer();
  }
  std::string l = line;
  l += '\n';
  WriteAll(kStdErr, l.data(), l.size());
}

}  // namespace dos
