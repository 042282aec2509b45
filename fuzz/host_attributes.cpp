// The host library's reader of the user.DOSATTRIB record, text and binary,
// which both layers use.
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

#include "attribute_record.h"
#include "host/attribute_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> record(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(record.get(), data, size);
  std::optional<std::uint8_t> a = host::DecodeAttributeRecord(record.get(), size);
  int want = fuzz::RecordLowByte(data, size);
  if (want == -1) fuzz::Check(!a.has_value());
  if (want >= 0) fuzz::Check(a.has_value() && *a == want);
  return 0;
}
