// The DOS attributes of host entries: the extended attribute user.DOSATTRIB
// that Wine, Samba and dosemu2 keep, and the host mode's write bits. Both
// editions use the same bits (read-only 01h, hidden 02h, system 04h,
// directory 10h, archive 20h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace host {

inline constexpr const char* kAttributeRecordName = "user.DOSATTRIB";

inline constexpr std::uint8_t kRecordReadOnly = 0x01;
inline constexpr std::uint8_t kRecordHidden = 0x02;
inline constexpr std::uint8_t kRecordSystem = 0x04;
inline constexpr std::uint8_t kRecordDirectory = 0x10;
inline constexpr std::uint8_t kRecordArchive = 0x20;

// The low byte of the attributes a record holds: text "0x" + at least one
// hex digit (up to a NUL or the end), or Samba's binary form (byte 0 is 0,
// a 16-bit version at offset 2; version 1 keeps the attributes at offset 8,
// versions 2 to 5 at 12). Nothing for a record of neither form, "0x" alone
// included.
std::optional<std::uint8_t> DecodeAttributeRecord(const char* data, std::size_t size);

// The record of entry `name` of directory `dir_fd` (never of what a link
// points to), decoded; nothing when it has none this decoder knows, or one
// longer than 256 bytes. There is no descriptor-relative lgetxattr: an
// entry of the calling thread's working directory (`in_working_directory`)
// is named by its name, one of another directory through /proc/self/fd.
std::optional<std::uint8_t> ReadAttributeRecord(int dir_fd, const char* name,
                                                bool in_working_directory);

// The full attribute byte of an entry: the directory bit from the host;
// read-only, hidden, system and archive from the record (no volume-label or
// directory bit from there); read-only also for a file none of whose mode's
// write bits (0222) is set (a directory's mode adds nothing); archive for a
// file without a record.
std::uint8_t EntryAttributes(bool is_directory, unsigned mode, std::optional<std::uint8_t> record);

}  // namespace host
