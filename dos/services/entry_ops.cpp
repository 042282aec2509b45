#include "dos/services/entry_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "dos/services/errors.h"
#include "dos/services/host_attributes.h"
#include "dos/services/path_resolver.h"
#include "host/attribute_record.h"
#include "host/closing_behind.h"
#include "host/whole_file.h"

namespace dos {
namespace {

// Opens a file by its name in a directory, never through a link at that
// name, and keeps the descriptor only when it is a regular file.
Error OpenRegular(int dir_fd, const char* leaf, int flags, int& handle) {
  int fd = ::openat(dir_fd, leaf, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  handle = fd;
  return kOk;
}

// The record's text form of the kept bits: "0x" and two hex digits, no NUL.
void RecordText(std::uint8_t kept, char (&text)[4]) {
  static const char kHex[] = "0123456789ABCDEF";
  text[0] = '0';
  text[1] = 'x';
  text[2] = kHex[kept >> 4];
  text[3] = kHex[kept & 0xF];
}

// The directory that holds a resolved path's last name.
bool HoldingDirectory(const ResolvedPath& at, DirectoryId& dir) {
  struct stat st;
  if (::fstat(at.dir(), &st) != 0) return false;
  dir = {st.st_dev, st.st_ino};
  return true;
}

// A path relative to a mount point below the start: nothing there is
// reached, and each operation answers as for a name its directory lacks.
bool RelativeAtOtherMount(const DirectoryChain& chain, const char* path) {
  if (!chain.AtOtherMount()) return false;
  std::string_view s(path);
  if (s.size() >= 2 && s[1] == ':') {
    if (s[0] != 'C' && s[0] != 'c') return false;  // an invalid drive says so
    s.remove_prefix(2);
  }
  return s.empty() || (s[0] != '\\' && s[0] != '/');
}

}  // namespace

void EntryOps::NeedToDelete(const ResolvedPath& at) {
  DirectoryId dir;
  if (at.InCurrentDirectory() ||
      (HoldingDirectory(at, dir) && chain_.IsCurrent(dir.device, dir.inode)))
    chain_.Need(S_IWUSR | S_IXUSR);
}

bool EntryOps::ReadOnlyHere(const ResolvedPath& at, const struct stat& st) {
  DirectoryId dir;
  if (!names_.Empty() && !S_ISDIR(st.st_mode) && HoldingDirectory(at, dir)) {
    if (std::optional<std::uint8_t> kept = names_.Find(dir, at.leaf(), st.st_dev, st.st_ino))
      return *kept & kReadOnly;
  }
  return IsReadOnly(at.dir(), at.leaf(), at.InCurrentDirectory(), st);
}

Error EntryOps::DeleteFile(const char* name, ListedEntry& listed) {
  if (RelativeAtOtherMount(chain_, name)) {
    listed.valid = false;
    return kFileNotFound;
  }
  ResolvedPath at(chain_.RootFd(), chain_.TopFd(), name);
  if (at.error()) return at.error();
  Error e = kOk;
  bool frees = false;
  struct stat st;
  if (at.InCurrentDirectory() && listed.valid && std::strcmp(listed.name, at.leaf()) == 0) {
    // The entry the search just listed: its attributes are known.
    if (listed.attribute & (kDirectory | kReadOnly)) e = kAccessDenied;
    frees = listed.frees;
  } else if (::fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e = ErrorFromErrno(errno);
  } else if (S_ISDIR(st.st_mode) || ReadOnlyHere(at, st)) {
    e = kAccessDenied;
  } else {
    frees = host::FreesBlocks(st);
  }
  listed.valid = false;
  if (e) return e;
  NeedToDelete(at);
  if (host::UnlinkClosingBehind(chain_.Closer(), at.dir(), at.leaf(), frees) != 0)
    return ErrorFromErrno(errno);
  DirectoryId dir;
  if (!names_.Empty() && HoldingDirectory(at, dir)) names_.Forget(dir, at.leaf());
  return kOk;
}

// The record gets the read-only, hidden, system and archive bits as text;
// a file's write bits follow the read-only bit: the owner's write bit
// comes back when it goes, all write bits go when it comes. A directory's
// mode stays as it is: it is no attribute. The entry is
// changed through an O_PATH descriptor of its own, never what a link at its
// name points to; a link carries no attributes (5), nor does a file that
// another mount puts at the name (5). A file with other names is not
// changed at all: what it shares with them stays as it is, and the byte
// holds for this name until it is deleted.
Error EntryOps::SetAttributes(const char* name, std::uint8_t attribute) {
  if (RelativeAtOtherMount(chain_, name)) return kFileNotFound;
  ResolvedPath at(chain_.RootFd(), chain_.TopFd(), name);
  if (at.error()) return at.error();
  int fd = ::openat(at.dir(), at.leaf(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EMFILE && chain_.GiveBackHeld())
    fd = ::openat(at.dir(), at.leaf(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  const std::uint8_t kept = attribute & (kReadOnly | kHidden | kSystem | kArchive);
  struct stat st;
  bool other_mount = false;
  Error e = chain_.Look(fd, st, other_mount) ? kOk : ErrorFromErrno(errno);
  const bool other_names = !e && !S_ISDIR(st.st_mode) && st.st_nlink > 1;
  DirectoryId dir;
  if (e) {
    // the entry could not be looked at
  } else if (S_ISLNK(st.st_mode) || other_mount) {
    // A file mounted at the name is another tree's: its inode is not ours to change.
    e = kAccessDenied;
  } else if ((other_names || !names_.Empty()) && !HoldingDirectory(at, dir)) {
    e = ErrorFromErrno(errno);
  } else if (other_names) {
    names_.Remember(dir, at.leaf(), st.st_dev, st.st_ino, kept);
  } else {
    // The name's own byte, if one was kept while the file had other names
    // too, gives way to what the file itself now gets.
    if (!names_.Empty()) names_.Forget(dir, at.leaf());
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    char text[4];
    RecordText(kept, text);
    const mode_t mode = st.st_mode & 07777;
    const bool file = !S_ISDIR(st.st_mode);
    if (file && !(kept & kReadOnly) && (mode & 0222) == 0 &&
        ::chmod(self.c_str(), mode | 0200) != 0)
      e = ErrorFromErrno(errno);
    if (!e && ::setxattr(self.c_str(), host::kAttributeRecordName, text, sizeof text, 0) != 0)
      e = ErrorFromErrno(errno);
    if (!e && file && (kept & kReadOnly) && (mode & 0222) != 0 &&
        ::chmod(self.c_str(), mode & ~static_cast<mode_t>(0222)) != 0)
      e = ErrorFromErrno(errno);
  }
  ::close(fd);
  return e;
}

Error EntryOps::RemoveDirectory(const char* path) {
  if (chain_.Empty()) return kPathNotFound;
  // The directory just left by "..": removed by its name in the current
  // directory, and only while that name still is the same directory.
  if (chain_.NamesLeftDirectory(path)) return chain_.RemoveLeftDirectory();
  if (RelativeAtOtherMount(chain_, path)) return kPathNotFound;
  ResolvedPath at(chain_.RootFd(), chain_.TopFd(), path);
  if (at.error()) return at.error();
  struct stat st;
  if (::fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kPathNotFound : ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  if (Error e = chain_.CheckNotInChain(st.st_dev, st.st_ino)) return e;
  NeedToDelete(at);
  if (::unlinkat(at.dir(), at.leaf(), AT_REMOVEDIR) != 0) return ErrorFromErrno(errno);
  return kOk;
}

Error EntryOps::Open(const char* path, int& handle) {
  if (RelativeAtOtherMount(chain_, path)) return kFileNotFound;
  ResolvedPath at(chain_.RootFd(), chain_.TopFd(), path, /*follow_directory_links=*/true);
  if (at.error()) return at.error();
  struct stat st;
  if (::fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode) || ReadOnlyHere(at, st)) return kAccessDenied;
  return OpenRegular(at.dir(), at.leaf(), O_RDWR, handle);
}

// The file is written beside its name and takes the name's place only
// when whole (whole_file.h). The name may hold nothing, or a regular file
// of this name alone that is not read-only: that file is replaced, never
// cut or written to.
Error EntryOps::Create(const char* path, int& handle) {
  if (RelativeAtOtherMount(chain_, path)) return kPathNotFound;
  ResolvedPath at(chain_.RootFd(), chain_.TopFd(), path, /*follow_directory_links=*/true);
  if (at.error()) return at.error();
  struct stat st;
  if (::fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_nlink != 1 || ReadOnlyHere(at, st)))
    return kAccessDenied;
  return ErrorFromErrno(host::BeginWholeFile(at.dir(), at.leaf(), handle));
}

bool EntryOps::Writes(int handle) const { return host::IsWholeFile(handle); }

// A disk that takes none of the bytes (ENOSPC) is 101, as one that takes
// fewer.
Error EntryOps::Write(const char* data, std::size_t count) {
  return ErrorFromErrno(host::WriteWholeFile(data, count));
}

Error EntryOps::Close(int handle) {
  if (handle <= 2) return kInvalidHandle;
  if (host::IsWholeFile(handle)) return ErrorFromErrno(host::FinishWholeFile());
  return ::close(handle) == 0 ? kOk : ErrorFromErrno(errno);
}

}  // namespace dos
