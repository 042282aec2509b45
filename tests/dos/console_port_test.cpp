// The console port on real descriptors: the device word, and writes that
// the host cannot take whole.
#include "dos/services/console_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "harness/tree.h"

namespace dos {
namespace {

// A descriptor of `path`, closed when it goes.
struct Handle {
  explicit Handle(const char* path, int flags = O_WRONLY)
      : fd(::open(path, flags | O_CLOEXEC, 0644)) {}
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

TEST(ConsolePort, DeviceWordTellsNulOtherDevicesAndDiskFiles) {
  harness::TempDir tmp;
  harness::MakeFile(tmp / "F");
  ConsolePort port;
  Handle null("/dev/null"), zero("/dev/zero", O_RDONLY), file((tmp / "F").c_str());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const struct {
    const char* what;
    int fd;
    std::uint16_t word;
  } table[] = {
      {"/dev/null", null.fd, kDeviceCharacter | kDeviceNul},
      {"/dev/zero", zero.fd, kDeviceCharacter},
      {"file", file.fd, 2},
      {"pipe", pipe_fds[1], 2},
  };
  for (const auto& row : table) {
    ASSERT_GE(row.fd, 0) << row.what;
    std::uint16_t word = 0xFFFF;
    EXPECT_EQ(port.GetDeviceInfo(row.fd, word), kOk) << row.what;
    EXPECT_EQ(word, row.word) << row.what;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  std::uint16_t word = 0;
  EXPECT_EQ(port.GetDeviceInfo(pipe_fds[1], word), kInvalidHandle);  // closed: the query fails
}

TEST(ConsolePort, AWriteTheHostCannotTakeIsAnErrorNumberNotAKill) {
  ConsolePort port;  // ignores SIGPIPE, so the closed pipe below cannot end the test
  const std::string text(300, 'x');
  Handle full("/dev/full");
  ASSERT_GE(full.fd, 0);
  EXPECT_EQ(port.Write(full.fd, text.data(), text.size()), kDiskWriteError);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  EXPECT_EQ(port.Write(pipe_fds[1], text.data(), text.size()), kAccessDenied);  // EPIPE
  ::close(pipe_fds[1]);
  harness::TempDir tmp;
  Handle file((tmp / "F").c_str(), O_WRONLY | O_CREAT);
  ASSERT_GE(file.fd, 0);
  EXPECT_EQ(port.Write(file.fd, text.data(), text.size()), kOk);  // not through the buffer
  EXPECT_EQ(harness::ReadFile(tmp / "F"), text);
}

// Standard output and standard error on one pipe, as `2>&1 | tee log`
// makes them: a line on standard error comes after what standard output's
// buffer holds, never inside it.
TEST(ConsolePort, ALineOnStandardErrorComesAfterWhatTheBufferHolds) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved_out = ::dup(kStdOut), saved_err = ::dup(2);
  ASSERT_GE(saved_out, 0);
  ASSERT_GE(saved_err, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(pipe_fds[1], kStdOut);
  ::dup2(pipe_fds[1], 2);
  Error written = kOk;
  {
    ConsolePort port;  // standard output is a pipe: buffered
    written = port.Write(kStdOut, "PURGDIR Version\r\nSyntax", 23);
    port.WriteErrorLine("refused");
    port.CloseStreams();
  }
  ::dup2(saved_out, kStdOut);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(pipe_fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_EQ(written, kOk);
  EXPECT_EQ(got, "PURGDIR Version\r\nSyntaxrefused\n");
}

}  // namespace
}  // namespace dos
