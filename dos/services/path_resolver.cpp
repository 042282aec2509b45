#include "dos/services/path_resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "dos/services/errors.h"

namespace dos {
namespace {

constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr int kDirOpenFollow = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
// A directory on the way that may be searched but not read: nothing of it
// is read, only names looked up in it.
constexpr int kPathOpen = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kPathOpenFollow = O_PATH | O_DIRECTORY | O_CLOEXEC;

bool LeadsNowhere(std::string_view name) {
  return name == "." || name == ".." || name.find(':') != std::string_view::npos;
}

// The directory is the drive root itself (one file on the host), or
// cannot be told apart from it.
bool IsRoot(int root_fd, int dir_fd) {
  struct stat root;
  struct stat dir;
  if (::fstat(root_fd, &root) != 0 || ::fstat(dir_fd, &dir) != 0) return true;
  return root.st_dev == dir.st_dev && root.st_ino == dir.st_ino;
}

}  // namespace

ResolvedPath::ResolvedPath(int root_fd, int current_fd, const char* path,
                           bool follow_directory_links)
    : current_fd_(current_fd) {
  std::string_view s(path);
  if (s.size() >= 2 && s[1] == ':') {
    if (s[0] != 'C' && s[0] != 'c') {
      error_ = kInvalidDrive;
      return;
    }
    s.remove_prefix(2);
  }
  const bool absolute = !s.empty() && (s[0] == '\\' || s[0] == '/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t sep = s.find_first_of("\\/", start);
    if (sep == std::string_view::npos) sep = s.size();
    if (sep > start) parts.push_back(s.substr(start, sep - start));
    start = sep + 1;
  }
  int cur = absolute ? root_fd : current_fd;
  if (parts.empty() || cur < 0) {
    error_ = kPathNotFound;
    return;
  }
  // The directories on the way, with "." dropped and each ".." taking back
  // the name before it; the ".." left over climb from where the path begins.
  // Going up by name, not through a directory just opened, keeps a link to
  // a directory from leading off the drive.
  std::vector<std::string_view> down;
  std::size_t ups = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      if (down.empty()) {
        ++ups;
      } else {
        down.pop_back();
      }
      continue;
    }
    if (parts[i].find(':') != std::string_view::npos) {
      error_ = kPathNotFound;
      return;
    }
    down.push_back(parts[i]);
  }
  // dir_fd_ always holds the directory reached so far, so the destructor
  // closes it whichever step fails.
  dir_fd_ = cur;
  for (std::size_t i = 0; i < ups + down.size(); ++i) {
    int next;
    if (i < ups) {
      // Up to the parent, which must still be on the drive.
      if (IsRoot(root_fd, dir_fd_)) {
        error_ = kPathNotFound;
        return;
      }
      next = ::openat(dir_fd_, "..", kDirOpen);
      if (next < 0 && errno == EACCES) next = ::openat(dir_fd_, "..", kPathOpen);
    } else {
      const std::string part(down[i - ups]);
      next = ::openat(dir_fd_, part.c_str(), follow_directory_links ? kDirOpenFollow : kDirOpen);
      if (next < 0 && errno == EACCES)
        next =
            ::openat(dir_fd_, part.c_str(), follow_directory_links ? kPathOpenFollow : kPathOpen);
    }
    if (next < 0) {
      const int err = errno;
      error_ = err == ENOENT || err == ENOTDIR ? kPathNotFound : ErrorFromErrno(err);
      return;
    }
    if (owned_) ::close(dir_fd_);
    dir_fd_ = next;
    owned_ = true;
  }
  if (LeadsNowhere(parts.back())) {
    error_ = kPathNotFound;
    return;
  }
  leaf_.assign(parts.back());
}

ResolvedPath::~ResolvedPath() {
  if (owned_) ::close(dir_fd_);
}

}  // namespace dos
