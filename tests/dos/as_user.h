// Layer tests run as an ordinary user: the test makes its fixture as
// root, hands that fixture (and nothing else) to the user 65534, and runs
// the part that the permission bits decide in a forked child that has
// dropped to that user. Run as an ordinary user already, the child keeps
// that user and the fixture stays as it was made.
//
// The change of owner is confined to the test's own temporary directory:
// it refuses any path that is not inside a directory named
// purgdir-test-* directly below $TMPDIR (or /tmp), never follows a
// symbolic link and stays on one file system.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace dos {

inline constexpr uid_t kUserId = 65534;
inline constexpr gid_t kGroupId = 65534;

inline bool RunningAsRoot() { return ::geteuid() == 0; }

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

// Whether `path` (resolved) lies inside `temp` (resolved), which must be a
// purgdir-test-* directory directly below $TMPDIR or /tmp.
inline bool InsideOwnTempDir(const std::string& temp, const std::string& path) {
  char real_temp[PATH_MAX];
  char real_path[PATH_MAX];
  if (temp.empty() || path.empty() || !::realpath(temp.c_str(), real_temp) ||
      !::realpath(path.c_str(), real_path))
    return false;
  const std::string t = real_temp;
  const std::string p = real_path;
  if (t == "/" || p == "/") return false;
  const char* env = std::getenv("TMPDIR");
  std::string base = env && *env ? env : "/tmp";
  char real_base[PATH_MAX];
  if (::realpath(base.c_str(), real_base)) base = real_base;
  const std::string prefix = base + "/purgdir-test-";
  if (t.size() <= prefix.size() || t.compare(0, prefix.size(), prefix) != 0) return false;
  if (t.find('/', prefix.size()) != std::string::npos) return false;
  return p == t || (p.size() > t.size() && p.compare(0, t.size() + 1, t + "/") == 0);
}

namespace detail {
inline uid_t g_owner = kUserId;
inline gid_t g_group = kGroupId;
inline int ChownEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::lchown(path, g_owner, g_group) == 0 ? 0 : -1;
}
}  // namespace detail

// Gives `path` and everything below it to `owner`, when the test runs as
// root; false (nothing changed) when `path` is not inside `temp`.
inline bool GiveTo(const std::string& temp, const std::string& path, uid_t owner, gid_t group) {
  if (!InsideOwnTempDir(temp, path)) return false;
  if (!RunningAsRoot()) return true;  // the fixture is the user's already
  detail::g_owner = owner;
  detail::g_group = group;
  return ::nftw(path.c_str(), detail::ChownEntry, 16, FTW_PHYS | FTW_MOUNT) == 0;
}

inline bool GiveToUser(const std::string& temp, const std::string& path) {
  return GiveTo(temp, path, kUserId, kGroupId);
}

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
    if (!RunningAsRoot() ||
        (::setgroups(0, nullptr) == 0 && ::setgid(kGroupId) == 0 && ::setuid(kUserId) == 0)) {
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

}  // namespace dos
