// An independent reading of a user.DOSATTRIB record, for the fuzz targets of
// both editions' decoders: "0x" + at least one hex digit (to a NUL or the end), or
// Samba's binary record (byte 0 is 0, the 16-bit version at offset 2; the
// attributes at offset 8 for version 1, at 12 for versions 2 to 5).
#pragma once

#include <cstddef>

#include "check.h"

namespace fuzz {

inline int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The low byte of the record's value; -1 for no record a decoder knows (a
// text record without digits included).
inline int RecordLowByte(const unsigned char* d, std::size_t n) {
  if (n >= 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) {
    unsigned low = 0;  // only the last two digits reach the attribute byte
    std::size_t digits = 0;
    for (std::size_t i = 2; i < n && d[i] != 0; ++i, ++digits) {
      if (Hex(d[i]) < 0) return -1;
      low = ((low << 4) | static_cast<unsigned>(Hex(d[i]))) & 0xFFu;
    }
    return digits == 0 ? -1 : static_cast<int>(low);
  }
  if (n >= 4 && d[0] == 0) {
    unsigned version = d[2] | (unsigned{d[3]} << 8);
    std::size_t at = version == 1 ? 8 : (version >= 2 && version <= 5 ? 12 : 0);
    if (at == 0 || n < at + 4) return -1;
    return d[at];
  }
  return -1;
}

}  // namespace fuzz
