// The current directory as the OS/2 layer keeps it.
//
// It is an open descriptor, the descriptors of the directories above it
// that the run came down through, and its path below the drive root. The
// process's working directory follows it (fchdir), and nothing asks the
// host for a path during the run: ".." goes back to the very directory the
// walk came down from, even when the one it leaves has been moved
// meanwhile. ".." at the starting directory fails (3): the run never goes
// above it.
//
// The drive ends at the starting directory's mount. A subdirectory of
// another mount (another file system, or a bind mount of the same one: the
// mount id tells, as the device number is the same) is entered without
// reading it: the current directory becomes its name and identity, held by
// an O_PATH descriptor, the process stays in the parent, and fd() is -1.
// It holds nothing that the layer lists, deletes or enters; ".." goes back
// as from any directory, and removing it then fails as the host says (16).
//
// Reaching the start needs only search permission on the directories
// above it (the host's working directory is where the process stands); a
// start or a subdirectory that cannot be read as it is, is held by an
// O_PATH descriptor until it is lent what it lacks. A directory of the
// user's own whose owner bits lack what an operation in it needs is lent
// u+rwx (lent_modes.h): a subdirectory when it is entered or when an
// operation in it needs it, the start when an operation in it first needs
// it. ".." gives the mode of the directory left back, and so does the
// object when it goes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/closing_behind.h"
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

  // -1 at a mount point, which is never read.
  int fd() const { return other_mount_ ? -1 : fd_; }
  // What the directories left and the files removed are closed behind by
  // (none: closed at once).
  void CloseBehindBy(host::DescriptorCloser* closer) { closer_ = closer; }
  host::DescriptorCloser* Closer() const { return closer_; }
  bool AtOtherMount() const { return other_mount_; }
  const DirectoryIdentity& identity() const { return identity_; }
  // Below the drive root, '\'-separated, no leading '\' ("" for the root).
  const std::string& path() const { return path_; }

  // DosChDir: into a plain subdirectory, "." (stays), or ".." (back up).
  Error Change(const char* path);
  // DosQCurDir of drive 0 (the current one) or 3 (C:).
  Error Query(std::uint16_t drive, char* buf, std::size_t room) const;

  // The directory most recently left with "..": removing an entry of that
  // name removes that very directory, or nothing (5) when another one has
  // taken its name. Its descriptor is held until then, and closed behind
  // the walk once it is removed (closing_behind.h).
  Error CheckJustLeft(const ResolvedEntry& entry) const;
  // After the entry `name` has been removed.
  void Removed(const std::string& name);

  // The host has no descriptor left (EMFILE): what the layer holds only to
  // go faster on several threads goes back, so that the walk has every
  // descriptor that a walk on one thread has. The directory just left is
  // no longer held for its removal, and what waits to be closed behind is
  // closed. True when that may have freed one: the open is worth trying
  // again.
  bool GiveBackHeld();

  // Whether the directory `sx` describes lies on another mount than the
  // starting directory.
  bool IsOtherMount(const struct statx& sx) const;

  // An operation in the current directory needs the owner bits `needed`
  // (S_IRUSR, S_IWUSR, S_IXUSR): lends them when it is the user's own and
  // lacks them, and makes a directory held by O_PATH readable then.
  void Need(mode_t needed);

 private:
  // Holds `fd`, the directory just left, for its removal (when closing
  // behind; otherwise closes it), and closes the one held before. -1 only
  // closes that.
  void HoldLeft(int fd);
  // What the layer knows of a directory's mode and what it was lent.
  struct Permission {
    mode_t mode = 0;  // as entered, type bits included; u+rwx while lent
    uid_t owner = 0;
    int lent = -1;           // the slot of the mode lent to it (lent_modes.h), or -1
    bool path_only = false;  // held by an O_PATH descriptor: it could not be read
  };
  // A directory above the current one, left open on the way down.
  struct Above {
    int fd;
    DirectoryIdentity identity;
    std::size_t path_length;
    Permission permission;
  };

  Error Enter(const char* name);
  Error EnterOtherMount(const std::string& name);
  // Whether the directory `name` of `dir` (name "": `dir` itself) lies on
  // another mount than the starting directory.
  bool OnOtherMount(int dir, const char* name) const;
  // The identity, mode and owner of the open directory `fd` and whether
  // it lies on another mount than the starting directory, in one look at
  // the host; false (errno set) when the host cannot look at it.
  bool Look(int fd, struct stat& st, bool& other_mount) const;
  // Moves down to the directory `fd` of `name`, which the caller opened.
  void Push(int fd, const struct stat& st, const std::string& name, bool other_mount,
            Permission permission);
  Error Leave();

  int fd_ = -1;
  bool other_mount_ = false;  // fd_ is an O_PATH descriptor of a mount point
  Permission permission_;
  DirectoryIdentity identity_;
  // The starting directory's mount: its id, or where the host gives none,
  // its device.
  bool start_has_mount_id_ = false;
  std::uint64_t start_mount_id_ = 0;
  dev_t start_device_ = 0;
  std::string path_;
  // One descriptor a level the run came down: the walk's depth is bounded
  // by its 63-character current-directory query, not here.
  std::vector<Above> above_;
  bool left_valid_ = false;
  DirectoryIdentity left_;
  std::string left_name_;
  host::DescriptorCloser* closer_ = nullptr;
  int left_fd_ = -1;
};

}  // namespace os2::linux_layer
