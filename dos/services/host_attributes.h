// The attribute record of a host entry, read where it lies.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace dos {

// The attribute bits of the record of `leaf` in the directory `dir_fd`
// (never of what a link points to); nothing when it has none that the
// decoder knows. `in_current_directory`: the directory is the process's
// working directory, so the name alone reaches the entry; any other
// directory is reached through its /proc/self/fd name.
std::optional<std::uint8_t> ReadRecord(int dir_fd, const char* leaf, bool in_current_directory);

// Read-only: none of the mode's write bits, or bit 01h in the record. A
// link is never read-only.
bool IsReadOnly(int dir_fd, const char* leaf, bool in_current_directory, const struct stat& st);

}  // namespace dos
