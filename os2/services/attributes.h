// DOS attributes of host entries, kept in the extended attribute
// user.DOSATTRIB as Wine, Samba and dosemu2 keep them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os2 {

inline constexpr const char* kDosAttribName = "user.DOSATTRIB";

// The attribute byte that a record holds: read-only, hidden, system and
// archive (no volume-label or directory bit; those come from the host).
// -1 when the bytes are no record this layer knows: text "0x" + hex digits
// (to a NUL or the end), or Samba's binary record, versions 1 to 5.
int DecodeDosAttrib(const unsigned char* data, std::size_t length);

// The full attribute byte of an entry: the directory bit from the host,
// read-only when none of the mode's write bits is set or the record says so,
// hidden, system and archive from the record (`record` -1: none, which means
// archive for a file and nothing for a directory).
std::uint8_t EntryAttribute(bool is_directory, unsigned mode, int record);

}  // namespace os2
