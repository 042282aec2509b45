// Reading an entry's attribute record from the host.
#pragma once

#include <cstdint>
#include <optional>

namespace os2::linux_layer {

// The attribute record of entry `name` of directory `directory` (not of
// what a symbolic link points to), if it has one this layer knows. There is
// no descriptor-relative lgetxattr: an entry of the process's working
// directory (`in_working_directory`) is named by its name, one of another
// directory through /proc/self/fd.
std::optional<std::uint8_t> LookUpRecord(int directory, bool in_working_directory,
                                         const char* name);

}  // namespace os2::linux_layer
