// Layer tests run as an ordinary user: the test makes its fixture as
// root, hands that fixture (and nothing else) to the user with HandOver,
// and runs the part that the permission bits decide in a forked child that
// has dropped to that user. Run as an ordinary user already, the child
// keeps that user and the fixture stays as it was made.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "harness/hand_over.h"

namespace harness {

// What the child found wrong, one line each; empty when all held.
struct ChildChecks {
  std::string failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
};

// How the child ended: its exit code (or 128 + its signal) and what it
// found wrong.
struct ChildResult {
  int status = -1;
  std::string failures;
};

// Runs `body` in a child as the test user; the child's exit code is what
// `body` returns, or 1 when a check failed, or 100 when it could not
// become the user.
inline ChildResult RunAsUser(const std::function<int(ChildChecks&)>& body) {
  ChildResult result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ChildChecks checks;
    int code = 100;
    if (!CanSwitchUser() ||
        (::setgroups(0, nullptr) == 0 && ::setgid(kUserGroup) == 0 && ::setuid(kUserId) == 0)) {
      code = body(checks);
      if (code == 0 && !checks.failures.empty()) code = 1;
    } else {
      checks.failures = "could not become the test user\n";
    }
    std::size_t done = 0;
    while (done < checks.failures.size()) {
      const ssize_t n =
          ::write(pipe_fds[1], checks.failures.data() + done, checks.failures.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
    result.failures.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid)
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The mode bits of `path` (07777), or -1 when it cannot be looked at.
inline int ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace harness
