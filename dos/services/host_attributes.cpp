/*
 * Reads an entry's attribute record from its extended attribute and combines it with the mode bits
 * to tell whether the entry is read-only. The record is read only when the link and mode checks
 * have not settled the answer.
 */
#include "dos/services/host_attributes.h"

#include <sys/xattr.h>

#include <string>

#include "dos/services/attributes.h"
#include "dos/services/services.h"

namespace dos {

std::optional<std::uint8_t> ReadRecord(int dir_fd, const char* leaf, bool in_current_directory) {
  // A record longer than the buffer fails to read (ERANGE) and counts as none.
  char buf[64];
  ssize_t n;
  if (in_current_directory) {
    n = ::lgetxattr(leaf, kAttributeRecordName, buf, sizeof buf);
  } else {
    // lgetxattr takes no directory descriptor, so the path goes through /proc; only a link at the
    // last name is left unfollowed.
    const std::string proc = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + leaf;
    n = ::lgetxattr(proc.c_str(), kAttributeRecordName, buf, sizeof buf);
  }
  if (n <= 0) return std::nullopt;
  return DecodeAttributeRecord(buf, static_cast<std::size_t>(n));
}

bool IsReadOnly(int dir_fd, const char* leaf, bool in_current_directory, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;
  if ((st.st_mode & 0222) == 0) return true;
  // Mode 0444 has returned already; mode 0644 is read-only only if the record says so.
  const std::optional<std::uint8_t> record = ReadRecord(dir_fd, leaf, in_current_directory);
  return record && (*record & kReadOnly);
}

}  // namespace dos
