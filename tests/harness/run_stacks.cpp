// The stacks of a process that did not end in time: gdb's backtrace of
// every thread where the host has gdb, and in any case what /proc says of
// each thread (where it waits in the kernel, its system call).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "harness/run_stages.h"

namespace harness {
namespace {

std::string ReadSmall(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// gdb attached to `pid` for one "thread apply all bt", given 30 s at most.
std::string GdbBacktraces(pid_t pid) {
  const char* gdb = nullptr;
  for (const char* path : {"/usr/bin/gdb", "/usr/local/bin/gdb"})
    if (access(path, X_OK) == 0) gdb = path;
  if (gdb == nullptr) return "(no gdb on this host)\n";
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) return "(no pipe for gdb)\n";
  const std::string target = std::to_string(pid);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    execl(gdb, gdb, "-batch", "-nx", "-p", target.c_str(), "-ex", "thread apply all bt",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[8192];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return text;
}

}  // namespace

std::string ThreadStacks(pid_t pid) {
  std::string report = "threads of process " + std::to_string(pid) + ":\n";
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string t = tasks + "/" + e->d_name;
      report += "  thread " + std::string(e->d_name) + " waits in " + ReadSmall(t + "/wchan") +
                ", system call " + ReadSmall(t + "/syscall") + "\n";
      const std::string stack = ReadSmall(t + "/stack");
      if (stack != "?") report += stack + "\n";
    }
    closedir(d);
  }
  return report + GdbBacktraces(pid);
}

}  // namespace harness
