// DOS attributes of host entries: the user.DOSATTRIB record that Wine,
// Samba and dosemu2 keep, and the host mode's write bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dos {

inline constexpr const char* kAttributeRecordName = "user.DOSATTRIB";

// The attribute bits a record holds: text "0x" + hex digits (up to a NUL or
// the end), or Samba's binary form (byte 0 is 0, a 16-bit version at offset
// 2; version 1 keeps the attributes at offset 8, versions 2 to 5 at 12).
// Nothing for a record of neither form.
std::optional<std::uint8_t> DecodeAttributeRecord(const char* data, std::size_t size);

// An entry's attribute byte from its host facts. `record` is what the
// record holds, if there is one. A file without any write bit is
// read-only; a directory's mode adds nothing.
std::uint8_t EntryAttributes(bool is_directory, unsigned mode, std::optional<std::uint8_t> record);

}  // namespace dos
