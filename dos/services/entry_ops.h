// The operations on one entry by its path: delete, set attributes, remove
// directory, and the configuration file's open, create and close. Each one
// resolves its path once (ResolvedPath) and acts relative to the directory
// that holds the last name, never through a link at that name. A file with
// other names is never changed through the name: its attributes are kept
// for the name alone (NameAttributes), and its delete only unlinks it. At a
// mount point below the start (DirectoryChain) a relative name reaches
// nothing: each operation fails as for a name that is not there.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "dos/services/directory_chain.h"
#include "dos/services/listed_entry.h"
#include "dos/services/name_attributes.h"
#include "dos/services/path_resolver.h"
#include "dos/services/services.h"

namespace dos {

class EntryOps {
 public:
  EntryOps(DirectoryChain& chain, NameAttributes& names) : chain_(chain), names_(names) {}

  // Refuses a directory and a read-only file (5).
  Error DeleteFile(const char* name, ListedEntry& listed);
  // On a file with other names, writes nothing and keeps the byte for the
  // name.
  Error SetAttributes(const char* name, std::uint8_t attribute);
  // Refuses the current directory (16) and the levels above it (5).
  Error RemoveDirectory(const char* path);
  // Open for reading and writing refuses a read-only file; both take a
  // regular file only, and create leaves a file with other names alone.
  // Create's handle is a file written whole or not at all (whole_file.h):
  // its writes go through Write, and Close puts it in place of the name.
  Error Open(const char* path, int& handle);
  Error Create(const char* path, int& handle);
  // Whether `handle` is Create's, and writing to it.
  bool Writes(int handle) const;
  Error Write(const char* data, std::size_t count);
  // Standard input, output and error are not the program's to close (6).
  Error Close(int handle);

 private:
  // A delete in the current directory (by its name or by a path) needs the
  // owner's write and search permission there (lent_modes.h); elsewhere
  // nothing is lent.
  void NeedToDelete(const ResolvedPath& at);
  // Read-only as the name shows it: the byte kept for it, else the host's.
  bool ReadOnlyHere(const ResolvedPath& at, const struct stat& st);

  DirectoryChain& chain_;
  NameAttributes& names_;
};

}  // namespace dos
