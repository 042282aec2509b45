// The DOS layer's reader of the user.DOSATTRIB record, text and binary.
//
// Input: the record's bytes, in a buffer of exactly that size.
// Promised: no read outside the record; the answer is nothing (no record it
// knows) or the low byte of the value of a text record "0x" + hex digits (to
// a NUL or the end), or of the 32-bit word at offset 8 (version 1) or 12
// (versions 2 to 5) of a binary record (byte 0 is 0, the 16-bit version at
// offset 2); nothing for anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "services/attributes.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the record holds, worked out independently: -1 nothing, -2 where
// either answer is fair (a text record without digits).
int Expected(const unsigned char* d, std::size_t n) {
  if (n >= 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) {
    unsigned low = 0;
    std::size_t digits = 0;
    for (std::size_t i = 2; i < n && d[i] != 0; ++i, ++digits) {
      if (Hex(d[i]) < 0) return -1;
      low = ((low << 4) | static_cast<unsigned>(Hex(d[i]))) & 0xFFu;
    }
    return digits == 0 ? -2 : static_cast<int>(low);
  }
  if (n >= 4 && d[0] == 0) {
    unsigned version = d[2] | (unsigned{d[3]} << 8);
    std::size_t at = version == 1 ? 8 : (version >= 2 && version <= 5 ? 12 : 0);
    if (at == 0 || n < at + 4) return -1;
    return d[at];
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> record(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(record.get(), data, size);
  std::optional<std::uint8_t> a = dos::DecodeAttributeRecord(record.get(), size);
  int want = Expected(data, size);
  if (want == -1) Check(!a.has_value());
  if (want >= 0) Check(a.has_value() && *a == want);
  return 0;
}
