// The current directory as the OS/2 layer keeps it.
//
// It is an open descriptor, the descriptors of the directories above it
// that the run came down through, and its path below the drive root. The
// process's working directory follows it (fchdir), and nothing asks the
// host for a path during the run: ".." goes back to the very directory the
// walk came down from, even when the one it leaves has been moved
// meanwhile. ".." at the starting directory fails (3): the run never goes
// above it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os2/services/resolved_entry.h"
#include "os2/services/services.h"

namespace os2::linux_layer {

// Which directory a descriptor holds.
struct DirectoryIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

class CurrentDirectory {
 public:
  CurrentDirectory() = default;
  ~CurrentDirectory();
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  // Takes the process's working directory as the starting directory, at
  // `path` below the drive root; the host's errno when it cannot be opened.
  int Start(std::string path);

  int fd() const { return fd_; }
  const DirectoryIdentity& identity() const { return identity_; }
  // Below the drive root, '\'-separated, no leading '\' ("" for the root).
  const std::string& path() const { return path_; }

  // DosChDir: into a plain subdirectory, "." (stays), or ".." (back up).
  Error Change(const char* path);
  // DosQCurDir of drive 0 (the current one) or 3 (C:).
  Error Query(std::uint16_t drive, char* buf, std::size_t room) const;

  // The directory most recently left with "..": removing an entry of that
  // name removes that very directory, or nothing (5) when another one has
  // taken its name.
  Error CheckJustLeft(const ResolvedEntry& entry) const;
  // After the entry `name` has been removed.
  void Removed(const std::string& name);

 private:
  // A directory above the current one, left open on the way down.
  struct Above {
    int fd;
    DirectoryIdentity identity;
    std::size_t path_length;
  };

  Error Enter(const char* name);
  Error Leave();

  int fd_ = -1;
  DirectoryIdentity identity_;
  std::string path_;
  // One descriptor a level the run came down: the walk's depth is bounded
  // by its 63-character current-directory query, not here.
  std::vector<Above> above_;
  bool left_valid_ = false;
  DirectoryIdentity left_;
  std::string left_name_;
};

}  // namespace os2::linux_layer
