/*
 * Fetches an entry's raw attribute record into a fixed buffer and leaves its decoding to
 * DecodeAttributeRecord.
 */
#include "os2/services/attribute_lookup.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <climits>
#include <cstdio>

#include "os2/services/attributes.h"

namespace os2::linux_layer {

std::optional<std::uint8_t> LookUpRecord(int directory, bool in_working_directory,
                                         const char* name) {
  char path[PATH_MAX];
  const char* at = name;
  if (!in_working_directory) {
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", directory, name);
    at = path;
  }
  char data[256];
  ssize_t n = lgetxattr(at, kAttributeRecordName, data, sizeof data);
  // Every failure counts as no record, including a value longer than the 256-byte buffer, for
  // which lgetxattr fails with ERANGE.
  if (n < 0) return std::nullopt;
  return DecodeAttributeRecord(data, static_cast<std::size_t>(n));
}

}  // namespace os2::linux_layer
