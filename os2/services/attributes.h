// DOS attributes of host entries, kept in the extended attribute
// user.DOSATTRIB as Wine, Samba and dosemu2 keep them, and the host mode's
// write bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace os2 {

inline constexpr const char* kAttributeRecordName = "user.DOSATTRIB";

// The low byte of the attributes a record holds: text "0x" + at least one
// hex digit (up to a NUL or the end), or Samba's binary form (byte 0 is 0, a
// 16-bit version at offset 2; version 1 keeps the attributes at offset 8,
// versions 2 to 5 at 12). Nothing for a record of neither form, "0x" alone
// included.
std::optional<std::uint8_t> DecodeAttributeRecord(const char* data, std::size_t size);

// The full attribute byte of an entry: the directory bit (10h) from the
// host; read-only, hidden, system and archive from the record (no
// volume-label or directory bit from there); read-only also for a file
// none of whose mode's write bits (0222) is set (a directory's mode adds
// nothing); archive for a file without a record.
std::uint8_t EntryAttributes(bool is_directory, unsigned mode, std::optional<std::uint8_t> record);

}  // namespace os2
