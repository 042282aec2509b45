#include "os2/services/attributes.h"

#include "os2/services/services.h"

namespace os2 {
namespace {

constexpr unsigned kRecordBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

unsigned Le16(const unsigned char* p) { return p[0] | (unsigned{p[1]} << 8); }
unsigned Le32(const unsigned char* p) {
  return p[0] | (unsigned{p[1]} << 8) | (unsigned{p[2]} << 16) | (unsigned{p[3]} << 24);
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int DecodeDosAttrib(const unsigned char* data, std::size_t length) {
  if (length >= 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X')) {
    unsigned value = 0;
    for (std::size_t i = 2; i < length && data[i] != 0; ++i) {
      int d = HexDigit(data[i]);
      if (d < 0) return -1;
      value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFFFFFu;
    }
    return static_cast<int>(value & kRecordBits);
  }
  if (length >= 4 && data[0] == 0) {
    unsigned version = Le16(data + 2);
    std::size_t at = 0;
    if (version == 1) at = 8;
    else if (version >= 2 && version <= 5) at = 12;
    else return -1;
    if (length < at + 4) return -1;
    return static_cast<int>(Le32(data + at) & kRecordBits);
  }
  return -1;
}

std::uint8_t EntryAttribute(bool is_directory, unsigned mode, int record) {
  unsigned attr = is_directory ? kAttrDirectory : 0u;
  if (record >= 0) attr |= static_cast<unsigned>(record);
  else if (!is_directory) attr |= kAttrArchive;
  if ((mode & 0222u) == 0) attr |= kAttrReadOnly;
  return static_cast<std::uint8_t>(attr);
}

}  // namespace os2
