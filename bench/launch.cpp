// bench-launch: runs one command and measures it.
//
//   bench-launch [-C DIR] [-i IN] [-o OUT] [-e ERR] -- PROGRAM [ARG...]
//
// Runs PROGRAM in DIR with standard input, output and error taken from the
// named files (default /dev/null; OUT and ERR are created or truncated) and
// prints one line: "SECONDS CPU_SECONDS MAXRSS_KIB STATUS": the wall time
// from fork to the end of the child, its user plus system time, its peak
// resident memory (ru_maxrss from wait4) and its exit code (128 + the signal number when a signal
// ended it; 127 when it could not be started).
//
// The launcher is small on purpose: Linux carries the parent's peak resident
// memory into a forked child's ru_maxrss across exec, so a large launcher
// (a Python interpreter, say) would hide the figure of a small command.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int OpenOrDie(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "bench-launch: %s: %s\n", path, std::strerror(errno));
    _exit(127);
  }
  return fd;
}

double Seconds(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* in = "/dev/null";
  const char* out = "/dev/null";
  const char* err = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (i + 1 >= argc) break;
    if (std::strcmp(argv[i], "-C") == 0) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "-i") == 0) {
      in = argv[++i];
    } else if (std::strcmp(argv[i], "-o") == 0) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "-e") == 0) {
      err = argv[++i];
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr,
                 "usage: bench-launch [-C DIR] [-i IN] [-o OUT] [-e ERR] -- PROGRAM [ARG...]\n");
    return 2;
  }
  char** command = argv + i;

  // Everything the child needs is opened before the clock starts.
  const int in_fd = OpenOrDie(in, O_RDONLY);
  const int out_fd = OpenOrDie(out, O_WRONLY | O_CREAT | O_TRUNC);
  const int err_fd = OpenOrDie(err, O_WRONLY | O_CREAT | O_TRUNC);
  const int dir_fd = dir != nullptr ? OpenOrDie(dir, O_RDONLY | O_DIRECTORY) : -1;

  timespec start{};
  timespec stop{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench-launch: fork");
    return 127;
  }
  if (pid == 0) {
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
    if (dir_fd >= 0 && fchdir(dir_fd) != 0) _exit(127);
    execvp(command[0], command);
    const char* msg = "bench-launch: cannot run the command\n";
    ssize_t ignored = write(err_fd, msg, std::strlen(msg));
    static_cast<void>(ignored);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench-launch: wait4");
      return 127;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &stop);

  int code = 0;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    code = 128 + WTERMSIG(status);
  }
  std::printf("%.6f %.6f %ld %d\n", Seconds(start, stop),
              Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
