// What the OS/2 layer does to entries of the current directory: delete a
// file, remove a subdirectory, make the error file. Each resolves its
// argument with the one resolver (resolved_entry.h) and is the one place
// that does its kind of change. At a mount point below the start
// (current_directory.h) no name is reached: delete and remove fail as for a
// name that is not there (2), and no file is made (3).
#pragma once

#include <cstdint>

#include "host/lookup_ahead.h"
#include "os2/services/current_directory.h"
#include "os2/services/services.h"

namespace os2::linux_layer {

// DosDelete: a file (not a directory; a symbolic link goes as a link).
// Read-only, hidden and system files are refused (5) here, whatever the
// host would allow: its permission checks do not bind root. `looked`: the
// entry's lookup taken ahead that still holds (lookup_ahead.h), if there
// is one; it stands for the delete's own.
Error DeleteFile(CurrentDirectory& current, const char* name,
                 const host::LookedUp* looked = nullptr);

// DosRmDir: a subdirectory by name or by full path (host_paths.h says which
// names reach one), and only the very directory just left when it has that
// name.
Error RemoveDirectory(CurrentDirectory& current, const char* path);

// DosOpen: creates (or replaces) a file for writing. It is made where the
// run stands, and only as a plain file of its own: never through a
// symbolic link, never into a file that is also linked from elsewhere, a
// pipe or a device, nor a read-only file, for root too (5). It is written whole or not at all
// (whole_file.h): DosClose puts it in place of the name.
Error OpenFile(const CurrentDirectory& current, const char* name, std::uint16_t* handle);
Error CloseFile(std::uint16_t handle);

}  // namespace os2::linux_layer
