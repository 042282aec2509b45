#include "os2/services/entry_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/attribute_record.h"
#include "host/closing_behind.h"
#include "host/whole_file.h"
#include "os2/services/errors.h"
#include "os2/services/host_paths.h"
#include "os2/services/resolved_entry.h"

namespace os2::linux_layer {

Error DeleteFile(CurrentDirectory& current, const char* name, const host::LookedUp* looked) {
  ResolvedEntry entry(current.fd(), name);
  if (entry.error()) return entry.error();
  if (current.AtOtherMount()) return ErrorFromErrno(ENOENT);
  struct stat st;
  if (looked)
    st = looked->st;
  else if (Error rc = entry.Stat(&st))
    return rc;
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  // A symbolic link has all write bits.
  const std::uint8_t attr =
      host::EntryAttributes(false, st.st_mode, looked ? looked->record : entry.Record());
  if (attr & (kAttrReadOnly | kAttrHidden | kAttrSystem)) return kErrorAccessDenied;
  current.Need(S_IWUSR | S_IXUSR);
  return entry.RemoveFile(current.Closer(), host::FreesBlocks(st));
}

Error RemoveDirectory(CurrentDirectory& current, const char* path) {
  std::string name;
  if (Error rc = RemovalName(path, current.path(), &name)) return rc;
  ResolvedEntry entry(current.fd(), name);
  if (entry.error()) return entry.error();
  if (current.AtOtherMount()) return ErrorFromErrno(ENOENT);
  if (Error rc = current.CheckJustLeft(entry)) return rc;
  current.Need(S_IWUSR | S_IXUSR);
  if (Error rc = entry.Remove(AT_REMOVEDIR)) return rc;
  current.Removed(entry.name());
  return kNoError;
}

// The name is looked at as today's open would take it (never through a
// link, without waiting on a pipe or a device), then left as it is: the
// new file is written beside it and takes its place at DosClose
// (whole_file.h).
Error OpenFile(const CurrentDirectory& current, const char* name, std::uint16_t* handle) {
  ResolvedEntry entry(current.fd(), name);
  if (entry.error()) return entry.error();
  if (current.AtOtherMount()) return kErrorPathNotFound;  // nothing is made there
  const Error rc = entry.Open(O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  if (rc == kNoError) {
    struct stat st;
    if (fstat(entry.descriptor(), &st) < 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
      return kErrorAccessDenied;
    // A read-only file is refused by its attributes, as the host refuses
    // it to a user (root's open for writing succeeds).
    if (host::EntryAttributes(false, st.st_mode, entry.Record()) & kAttrReadOnly)
      return kErrorAccessDenied;
  } else if (rc != kErrorFileNotFound) {
    return rc;
  }
  int fd = -1;
  if (int e = host::BeginWholeFile(current.fd(), entry.name().c_str(), fd))
    return ErrorFromErrno(e);
  if (fd > 0xFFFF) {  // no 16-bit handle for it
    host::DropWholeFile();
    return kErrorTooManyOpenFiles;
  }
  *handle = static_cast<std::uint16_t>(fd);
  return kNoError;
}

Error CloseFile(std::uint16_t handle) {
  if (host::IsWholeFile(handle)) return ErrorFromErrno(host::FinishWholeFile());
  return close(handle) == 0 ? kNoError : ErrorFromErrno(errno);
}

}  // namespace os2::linux_layer
