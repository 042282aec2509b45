/*
 * Turns an entry's stored attribute record and its host mode into one DOS attribute byte.
 * ReadAttributeRecord fetches the raw bytes and passes them to DecodeAttributeRecord, which also
 * works alone on bytes in memory. The optional they return feeds EntryAttributes, where an empty
 * one selects the defaults. No state is kept between calls.
 */
#include "host/attribute_record.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <climits>
#include <cstdio>

namespace host {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t Little32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::uint8_t> DecodeAttributeRecord(const char* data, std::size_t size) {
  if (size >= 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X')) {
    std::uint32_t value = 0;
    std::size_t i = 2;
    // For "0x127" the value goes 0x01, 0x12, 0x27; masking each round lets any number of digits
    // through without overflow.
    for (; i < size && data[i] != '\0'; ++i) {
      int d = HexDigit(data[i]);
      if (d < 0) return std::nullopt;
      // Only the last two digits reach the byte.
      value = ((value << 4) | static_cast<std::uint32_t>(d)) & 0xFFu;
    }
    if (i == 2) return std::nullopt;
    return static_cast<std::uint8_t>(value);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (size >= 4 && bytes[0] == 0) {
    unsigned version = bytes[2] | static_cast<unsigned>(bytes[3]) << 8;
    std::size_t at = 0;
    if (version == 1) {
      at = 8;
    } else if (version >= 2 && version <= 5) {
      at = 12;
    } else {
      return std::nullopt;
    }
    // The whole 32-bit word must fit although only its low byte is used: version 1 needs 12 bytes,
    // versions 2 to 5 need 16.
    if (size < at + 4) return std::nullopt;
    return static_cast<std::uint8_t>(Little32(bytes + at) & 0xFF);
  }
  return std::nullopt;
}

std::optional<std::uint8_t> ReadAttributeRecord(int dir_fd, const char* name,
                                                bool in_working_directory) {
  char path[PATH_MAX];
  const char* at = name;
  if (!in_working_directory) {
    const int n = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dir_fd, name);
    // snprintf returns the length it wanted, so n at or above the buffer size means a cut path,
    // which could name another entry.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
    at = path;
  }
  // A record longer than the buffer fails to read (ERANGE) and counts as none.
  char data[256];
  const ssize_t n = ::lgetxattr(at, kAttributeRecordName, data, sizeof data);
  // This test must precede the cast, which would turn -1 into a huge size.
  if (n <= 0) return std::nullopt;
  return DecodeAttributeRecord(data, static_cast<std::size_t>(n));
}

std::uint8_t EntryAttributes(bool is_directory, unsigned mode, std::optional<std::uint8_t> record) {
  std::uint8_t a = 0;
  if (record) {
    // A record byte of 0x3F gives 0x27 here, so the directory bit comes only from is_directory.
    a = *record & (kRecordReadOnly | kRecordHidden | kRecordSystem | kRecordArchive);
  } else if (!is_directory) {
    a = kRecordArchive;
  }
  // A directory's mode means nothing to the old systems: only a file's
  // missing write bits make it read-only.
  if (!is_directory && (mode & 0222u) == 0) a |= kRecordReadOnly;
  if (is_directory) a |= kRecordDirectory;
  return a;
}

}  // namespace host
