// The OS/2 layer's reader of the user.DOSATTRIB record, text and binary.
//
// Input: the record's bytes, in a buffer of exactly that size.
// Promised: no read outside the record; the answer is -1 (no record it
// knows) or an attribute byte with only the read-only, hidden, system and
// archive bits: those of the value of a text record "0x" + hex digits (to
// a NUL or the end), or those of the 32-bit word at offset 8 (version 1)
// or 12 (versions 2 to 5) of a binary record (byte 0 is 0, the 16-bit
// version at offset 2); -1 for anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "attribute_record.h"
#include "os2/services/attributes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<unsigned char[]> record(new unsigned char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(record.get(), data, size);
  int a = os2::DecodeDosAttrib(record.get(), size);
  fuzz::Check(a == -1 || (a >= 0 && (a & ~0x27) == 0));
  int want = fuzz::RecordLowByte(record.get(), size);
  if (want >= 0) want &= 0x27;
  if (want != -2) fuzz::Check(a == want);
  return 0;
}
