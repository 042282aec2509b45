// Whether a host entry is read-only to DOS, from its mode and its attribute
// record (host/attribute_record.h).
#pragma once

#include <sys/stat.h>

namespace dos {

// Read-only: none of the mode's write bits, or bit 01h in the record of
// `leaf` in the directory `dir_fd` (`in_current_directory`: the thread's
// working directory). A link is never read-only.
bool IsReadOnly(int dir_fd, const char* leaf, bool in_current_directory, const struct stat& st);

}  // namespace dos
