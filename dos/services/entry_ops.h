// The operations on one entry by its path: delete, set attributes, remove
// directory, and the configuration file's open, create and close. Each one
// resolves its path once (ResolvedPath) and acts relative to the directory
// that holds the last name, never through a link at that name. At a mount
// point below the start (DirectoryChain) a relative name reaches nothing:
// each operation fails as for a name that is not there.
#pragma once

#include <cstdint>

#include "dos/services/directory_chain.h"
#include "dos/services/listed_entry.h"
#include "dos/services/services.h"

namespace dos {

class EntryOps {
 public:
  explicit EntryOps(DirectoryChain& chain) : chain_(chain) {}

  // Refuses a directory and a read-only file (5).
  Error DeleteFile(const char* name, ListedEntry& listed);
  Error SetAttributes(const char* name, std::uint8_t attribute);
  // Refuses the current directory (16) and the levels above it (5).
  Error RemoveDirectory(const char* path);
  // Open for reading and writing refuses a read-only file; both take a
  // regular file only, and create leaves a file with other names alone.
  Error Open(const char* path, int& handle);
  Error Create(const char* path, int& handle);
  // Standard input, output and error are not the program's to close (6).
  Error Close(int handle);

 private:
  DirectoryChain& chain_;
};

}  // namespace dos
