#include "os2/services/attributes.h"

#include "os2/services/services.h"

namespace os2 {
namespace {

constexpr unsigned kRecordBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

unsigned Byte(const char* p) { return static_cast<unsigned char>(*p); }
unsigned Le16(const char* p) { return Byte(p) | (Byte(p + 1) << 8); }

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint8_t> DecodeAttributeRecord(const char* data, std::size_t size) {
  if (size >= 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X')) {
    unsigned low = 0;
    std::size_t digits = 0;
    for (std::size_t i = 2; i < size && data[i] != 0; ++i, ++digits) {
      int d = HexDigit(static_cast<unsigned char>(data[i]));
      if (d < 0) return std::nullopt;
      // Wraps at 8 bits on purpose: only the last two digits reach the byte.
      low = ((low << 4) | static_cast<unsigned>(d)) & 0xFFu;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint8_t>(low);
  }
  if (size >= 4 && data[0] == 0) {
    unsigned version = Le16(data + 2);
    std::size_t at = 0;
    if (version == 1)
      at = 8;
    else if (version >= 2 && version <= 5)
      at = 12;
    else
      return std::nullopt;
    // The attributes are a 32-bit little-endian word; its low byte holds them all.
    if (size < at + 4) return std::nullopt;
    return static_cast<std::uint8_t>(Byte(data + at));
  }
  return std::nullopt;
}

std::uint8_t EntryAttributes(bool is_directory, unsigned mode, std::optional<std::uint8_t> record) {
  unsigned attr = is_directory ? kAttrDirectory : 0u;
  if (record)
    attr |= *record & kRecordBits;
  else if (!is_directory)
    attr |= kAttrArchive;
  // A directory's mode means nothing to OS/2: only a file's missing write
  // bits make it read-only.
  if (!is_directory && (mode & 0222u) == 0) attr |= kAttrReadOnly;
  return static_cast<std::uint8_t>(attr);
}

}  // namespace os2
