#include "dos/services/failure_notes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "dos/services/remains.h"

namespace dos {
namespace {

std::string& Root() {
  static std::string root;
  return root;
}

// `below` ('\' or '/' between names) appended to `base` with '/'.
std::string Joined(std::string base, std::string_view below) {
  for (const char c : below) {
    if (c == '\\' || c == '/') {
      if (base.empty() || base.back() != '/') base += '/';
    } else {
      base += c;
    }
  }
  return base;
}

// The host error that a DOS error number stands for, where the layer
// answered by a rule of its own.
int ErrnoOf(Error e) {
  switch (e) {
    case kTooManyOpenFiles: return EMFILE;
    case kInvalidHandle: return EBADF;
    case kCurrentDirectory: return EBUSY;
    case kNotSameDevice: return EXDEV;
    case kCriticalBase: return EROFS;
    case kCriticalBase + 12: return EIO;
    case kDiskWriteError: return ENOSPC;
    default: return EACCES;
  }
}

}  // namespace

void SetFailureRoot(const std::string& root_path) { Root() = root_path; }

std::string HostPathOfLevel(const DirectoryChain& chain) {
  std::string path = Joined(Root(), "\\" + chain.Path());
  if (path.size() > 1 && path.back() == '/') path.pop_back();  // the drive root
  return path;
}

std::string HostPathOf(const DirectoryChain& chain, const char* path) {
  std::string_view s(path);
  if (s.size() >= 2 && s[1] == ':') s.remove_prefix(2);
  if (!s.empty() && (s[0] == '\\' || s[0] == '/')) return Joined(Root(), s);
  std::string below(1, '\\');
  below.append(s);
  return Joined(HostPathOfLevel(chain), below);
}

void FailureNotes::Begin() { remains::ClearHostErrno(); }

Error FailureNotes::After(const DirectoryChain& chain, Operation operation, const char* name,
                          Error e) {
  last_ = 0;
  if (!e) return e;
  remains::Failure f;
  f.host_errno = remains::LastHostErrno();
  f.number = e;
  if (operation == Operation::Search) {
    f.path = HostPathOfLevel(chain);
    f.unreached = true;
  } else if (operation == Operation::Enter && std::string_view(name) == "..") {
    f.path = HostPathOfLevel(chain);
  } else {
    f.path = HostPathOf(chain, name);
    f.unreached = operation == Operation::Enter;
  }
  if (f.host_errno == 0) {
    // Refused by the layer's rule: the DOS delete's of a read-only file.
    struct stat st;
    if (operation != Operation::Delete) {
      f.host_errno = ErrnoOf(e);
    } else if (::lstat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return e;
    } else {
      f.attributes = remains::AttributeWords(kReadOnly);
    }
  }
  last_ = remains::RunFailures().Note(std::move(f));
  return e;
}

}  // namespace dos
