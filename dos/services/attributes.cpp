/*
 * Works out an entry's DOS attribute byte from two sources: a stored record in text or binary
 * form, and the entry's kind and mode. When decoding yields no value, EntryAttributes can still
 * build the byte from the host facts alone.
 */
#include "dos/services/attributes.h"

#include "dos/services/services.h"

namespace dos {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The casts come before the shifts, so a high top byte never shifts into a sign bit.
std::uint32_t Little32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::optional<std::uint8_t> DecodeAttributeRecord(const char* data, std::size_t size) {
  if (size >= 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X')) {
    std::uint32_t value = 0;
    std::size_t i = 2;
    for (; i < size && data[i] != '\0'; ++i) {
      int d = HexDigit(data[i]);
      if (d < 0) return std::nullopt;
      value = (value << 4) | static_cast<std::uint32_t>(d);
      if (value > 0xFFFF) value &= 0xFFFF;  // 16-bit wrap: only the last four digits count
    }
    // "0x" with no digit after it counts as no record, not as attribute 0.
    if (i == 2) return std::nullopt;
    // "0x12345" wraps to 0x2345 and gives 0x45.
    return static_cast<std::uint8_t>(value & 0xFF);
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
    // Version 1 needs 12 bytes in all, versions 2 to 5 need 16.
    if (size < at + 4) return std::nullopt;
    return static_cast<std::uint8_t>(Little32(bytes + at) & 0xFF);
  }
  return std::nullopt;
}

std::uint8_t EntryAttributes(bool is_directory, unsigned mode, std::optional<std::uint8_t> record) {
  std::uint8_t a = 0;
  if (record) {
    // The mask drops a directory bit in the record; that bit comes from is_directory alone.
    a = *record & (kReadOnly | kHidden | kSystem | kArchive);
  } else if (!is_directory) {
    a = kArchive;
  }
  // A directory's mode means nothing to DOS: only a file's missing write
  // bits make it read-only.
  if (!is_directory && (mode & 0222u) == 0) a |= kReadOnly;
  if (is_directory) a |= kDirectory;
  return a;
}

}  // namespace dos
