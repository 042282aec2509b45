// bench-floor: removes a directory tree with as little work as sequential
// deletion allows, as the benchmark's lower bound.
//
//   bench-floor DIR
//
// One thread, no recursion: a stack of open directories, each read once
// from start to end with getdents64 into one large buffer. Files (anything
// but a directory by d_type) go with one unlinkat each while the directory
// is read; its subdirectories are noted and handled one after the other
// once the reading is done, each removed with unlinkat(AT_REMOVEDIR)
// relative to its parent's descriptor as soon as it is empty. So per file
// the cost is one unlinkat plus its share of getdents64, and per directory
// openat, getdents64 until the end, close and unlinkat. DIR itself goes too.
//
// Open descriptors grow with the depth of the tree: the soft limit is raised
// to the hard one at start.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Level {
  int fd = -1;
  std::string name;                  // name in the parent directory
  std::vector<std::string> subdirs;  // found while reading, handled after
  std::size_t next = 0;              // first subdirectory not yet handled
};

constexpr std::size_t kBufferSize = 256 * 1024;
int failures = 0;

void Report(const char* what, const std::string& name) {
  std::fprintf(stderr, "bench-floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  ++failures;
}

bool IsDirectory(int dirfd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st {};
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode);
}

// Reads the directory of `level` to its end: deletes its files, notes its
// subdirectories.
void Scan(Level& level, char* buffer) {
  for (;;) {
    ssize_t n = getdents64(level.fd, buffer, kBufferSize);
    if (n < 0) {
      Report("read", level.name);
      return;
    }
    if (n == 0) return;
    for (ssize_t pos = 0; pos < n;) {
      dirent64 entry{};
      std::memcpy(&entry, buffer + pos, offsetof(dirent64, d_name));
      const char* name = buffer + pos + offsetof(dirent64, d_name);
      pos += entry.d_reclen;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (IsDirectory(level.fd, name, entry.d_type)) {
        level.subdirs.emplace_back(name);
      } else if (unlinkat(level.fd, name, 0) != 0) {
        Report("unlink", name);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-floor DIR\n");
    return 2;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<char> buffer(kBufferSize);
  std::vector<Level> stack;

  Level top;
  top.name = argv[1];
  top.fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top.fd < 0) {
    Report("open", top.name);
    return 1;
  }
  stack.push_back(std::move(top));
  Scan(stack.back(), buffer.data());

  while (!stack.empty()) {
    Level& current = stack.back();
    if (current.next < current.subdirs.size()) {
      Level child;
      child.name = std::move(current.subdirs[current.next++]);
      child.fd =
          openat(current.fd, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child.fd < 0) {
        Report("open", child.name);
        continue;
      }
      stack.push_back(std::move(child));  // invalidates `current`
      Scan(stack.back(), buffer.data());
      continue;
    }
    close(current.fd);
    std::string name = std::move(current.name);
    stack.pop_back();
    int parent = stack.empty() ? AT_FDCWD : stack.back().fd;
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) Report("remove", name);
  }
  return failures == 0 ? 0 : 1;
}
