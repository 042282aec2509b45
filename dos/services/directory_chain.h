// The current directory of drive C:, which the layer keeps itself: a chain
// of levels from the drive root, each with the device and inode it was
// entered with, and its path below the root.
//
// Rules:
// - A name is entered relative to the current level with O_NOFOLLOW and
//   O_DIRECTORY, then moved to with fchdir: a link is never entered.
// - Descriptors are kept for the kLevelWindow deepest levels only (the root
//   always), so any depth works under a small descriptor limit; under a
//   limit smaller still, the window gives up its shallowest levels when an
//   open finds no descriptor left. A level
//   above the window is found again from its child through "..", and only
//   when it is the very directory (device and inode) it was entered as;
//   otherwise the way up fails and the chain stays where it is.
// - The process's working directory is always the current level's (or, off
//   the drive, the directory it started in; at a mount point, its parent's),
//   so relative host names reach the current level.
// - Going up remembers the directory just left: removing it by its full
//   path takes exactly that directory, by its name in the current level.
//   Its descriptor is held until then, and closed behind the walk once it
//   is removed (closing_behind.h).
// - When the run is refused the chain is empty; the layer then answers
//   relative to the directory the process started in ("outside").
// - The drive ends at the starting directory's mount: a subdirectory of
//   another mount (another file system, or a bind mount of the same one,
//   told apart by the mount id) is entered as a level of its own kind that
//   holds only an O_PATH descriptor of it. The process stays in the parent,
//   nothing below the mount point is read or reached (TopFd() is -1 there),
//   and ".." goes back as from any level. Its removal then fails as the
//   host says (16): the mount point stays.
// - Reaching the start needs only search permission on the directories
//   above it: a level that cannot be read is held by an O_PATH descriptor,
//   and it is never read (only the start and what lies below it are).
// - A directory of the user's own whose owner bits lack what an operation
//   in it needs is lent u+rwx (lent_modes.h) for as long as it is a level:
//   a subdirectory when it is entered or when an operation in it needs it,
//   the start when an operation in it first needs it. Going up gives the
//   mode of the level left back, and so does the chain when it goes.
// - A branch (StartBranch) is a chain of another thread's walk: its first
//   level is another chain's current level, held by a descriptor of its
//   own, and the walk never goes above it. It shares that chain's drive
//   root and start mount, and lends nothing to its first level (whose chain
//   lent it what the branch needs before). Its window counts its first
//   level, as the chain it came from would have counted it, and gives its
//   descriptor up in turn: a branch holds descriptors of the very levels
//   that chain would hold, and so goes up exactly where that chain would
//   have gone, or fails where it would have failed. The working directory
//   it moves is its thread's, which has one of its own.
// - A branch that goes tells the chain it came from how deep it walked;
//   that chain, at its next change of directory, closes the levels above
//   the branch's first that a walk so deep would have closed in its
//   window, so that its own way up is the one such a walk would take.
//   What a branch gives back waits for the chain under a lock of its own:
//   the branch goes on its worker thread.
// - Descriptors that run short cost the walk nothing that a walk on one
//   thread keeps: an open that finds none left first has the chain give
//   back what it holds for closing behind (GiveBackHeld), then the window
//   gives way.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dos/services/services.h"
#include "host/closing_behind.h"
#include "host/threads.h"

namespace dos {

class DirectoryChain {
 public:
  // How many descriptors the chain holds at most for its levels.
  static constexpr std::size_t kLevelWindow = 48;

  DirectoryChain() = default;
  ~DirectoryChain();
  DirectoryChain(const DirectoryChain&) = delete;
  DirectoryChain& operator=(const DirectoryChain&) = delete;

  // The start. SetRoot takes the drive root's descriptor over; StartAtRoot
  // makes it the only level (false when it cannot be looked at);
  // DescendAtStart adds a level without moving there (0 or the errno).
  void SetRoot(int fd) { root_fd_ = fd; }
  // The run's thread budget and what the chain and the operations on its
  // levels close behind (none: closed at once); a branch takes its chain's.
  void UseHost(host::ThreadBudget* budget, host::DescriptorCloser* closer) {
    budget_ = budget;
    closer_ = closer;
  }
  host::ThreadBudget* Budget() const { return budget_; }
  host::DescriptorCloser* Closer() const { return closer_; }
  bool StartAtRoot();
  int DescendAtStart(const std::string& name);
  // Starts as a branch at `from`'s current level: lends that level what
  // the branch's work in it needs first. False when that level cannot be
  // shared (a mount point, a level that cannot be read, no descriptor).
  bool StartBranch(DirectoryChain& from);
  // The host has no descriptor left (EMFILE): what the walk holds only to
  // go faster on several threads goes back, so that it has every
  // descriptor that a walk on one thread has. The directory just left is
  // no longer held for its removal, what waits to be closed behind is
  // closed, and so is what `also` holds (the lookups ahead). True when
  // that may have freed one: the open is worth trying again.
  bool GiveBackHeld();
  // What else gives back descriptors held for speed, on GiveBackHeld:
  // true when it had some. It must outlive every call that may open.
  void AlsoHeldBy(std::function<bool()> also) { also_ = std::move(also); }
  // Moves the process to the current level; false when the host refuses.
  [[nodiscard]] bool MoveThere() const;
  // Drops every level but keeps the root's descriptor, and answers from the
  // process's present directory from then on.
  void StayOutside();

  bool Empty() const { return chain_.empty(); }
  bool AtRoot() const { return chain_.size() == 1 && first_is_root_; }
  int RootFd() const { return root_fd_; }
  // The current level's descriptor, always open (outside: the start's),
  // but -1 at a level of another mount, which is never read.
  int TopFd() const {
    if (chain_.empty()) return outside_fd_;
    return chain_.back().other_mount ? -1 : chain_.back().fd;
  }
  // The current level is a mount point below the start: it holds nothing
  // that the layer lists, deletes or enters.
  bool AtOtherMount() const { return !chain_.empty() && chain_.back().other_mount; }
  // Whether the entry `name` of `dir_fd` (name "": `dir_fd` itself) lies on
  // another mount than the start: a mount point of a directory or of a
  // single file (false when the host cannot look at it).
  bool OnOtherMount(int dir_fd, const char* name) const;
  // What fstat tells of the open entry `fd`, and whether it lies on another
  // mount than the start, in one look at the host; false (errno set) when
  // the host cannot look at it.
  bool Look(int fd, struct stat& st, bool& other_mount) const;
  std::uint64_t Device() const { return chain_.empty() ? outside_device_ : chain_.back().device; }
  std::uint64_t Inode() const { return chain_.empty() ? outside_inode_ : chain_.back().inode; }
  bool IsCurrent(std::uint64_t device, std::uint64_t inode) const;
  // Below the root, '\' between names; "" at the root.
  const std::string& Path() const { return path_; }

  // A name of the current level, "." or "..".
  Error ChangeDirectory(const char* name);

  // Whether `path` is the full path of the directory just left by "..", as
  // long as the walk stays in the level it went up to.
  bool NamesLeftDirectory(const char* path) const;
  // Removes it by its name, only while that name still is that directory.
  Error RemoveLeftDirectory();

  // An operation in the current level needs the owner bits `needed`
  // (S_IRUSR, S_IWUSR, S_IXUSR): lends them when the level is the user's
  // own and lacks them, and makes a level held by O_PATH readable then.
  void Need(mode_t needed);
  // kCurrentDirectory for the current level, kAccessDenied for a level
  // above it, kOk for a directory that is no level of the chain.
  Error CheckNotInChain(std::uint64_t device, std::uint64_t inode) const;

 private:
  struct Level {
    std::string name;  // "" for the drive root
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;                  // -1 while outside the window
    std::size_t path_before = 0;  // length of path_ before this level's name
    bool other_mount = false;     // fd is an O_PATH descriptor, never read
    bool path_only = false;       // fd is an O_PATH descriptor: the level could not be read
    mode_t mode = 0;              // as entered, type bits included; u+rwx while lent
    uid_t owner = 0;
    int lent = -1;          // the slot of the mode lent to it (lent_modes.h), or -1
    bool borrowed = false;  // a branch's first level: another chain lends to it
  };
  // The directory just left by "..": the one that remove-directory may take.
  struct LeftDirectory {
    bool valid = false;
    std::size_t parent_depth = 0;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    // Its descriptor, held until it is removed (and then closed behind) or
    // another directory is left.
    int fd = -1;
  };

  // How deep the branches made at this chain's levels walked, as they went:
  // each by the level it was made at (its index and identity) and the
  // index of the deepest level its walk reached, counted in this chain.
  struct BranchReturn {
    std::size_t level = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t deepest = 0;
  };
  struct BranchReturns {
    std::mutex lock;
    std::vector<BranchReturn> waiting;
    std::atomic<bool> any{false};
  };
  // Closes what the returned branches' walks would have closed.
  void TakeReturns();
  // A branch that goes: tells the chain it came from how deep it walked.
  void GiveBack();

  void PushLevel(const std::string& name, int fd, const struct stat& st, bool other_mount = false,
                 bool path_only = false, int lent = -1);
  // Takes the mount of the level just pushed as the start's.
  void TakeStartMount();
  bool IsOtherMount(const struct statx& sx) const;
  Error EnterOtherMount(const char* name);
  Error GoUp();
  // Closes the descriptor of the shallowest open level but the root and the
  // current one; false when there is none.
  bool ShedLevel();
  // Opens `name` below the current level (`path_only`: O_PATH, for a mount
  // point or a directory that cannot be read as it is), giving up window
  // descriptors while the process has run out (EMFILE).
  int OpenBelow(const char* name, bool path_only);
  // Holds `fd`, the directory just left, for its removal (when closing
  // behind; otherwise closes it), and closes the one held before. -1 only
  // closes that.
  void HoldLeft(int fd);
  void CloseLevels();

  host::ThreadBudget* budget_ = nullptr;
  host::DescriptorCloser* closer_ = nullptr;
  int root_fd_ = -1;
  bool owns_root_ = true;      // a branch uses its chain's
  bool first_is_root_ = true;  // the first level is the drive root
  int outside_fd_ = -1;        // the current directory when it is no part of the drive
  std::uint64_t outside_device_ = 0;
  std::uint64_t outside_inode_ = 0;
  std::vector<Level> chain_;
  std::string path_;
  std::size_t open_levels_ = 0;  // levels below the root that hold a descriptor
  std::size_t lowest_open_ = 1;  // the shallowest of them, where the window closes next
  LeftDirectory left_;
  // The starting directory's mount: its id, or where the host gives none,
  // its device.
  bool start_has_mount_id_ = false;
  std::uint64_t start_mount_id_ = 0;
  std::uint64_t start_device_ = 0;
  // What this chain's branches give back (made with the first branch); and
  // for a branch, where it gives back and how deep it has walked.
  std::function<bool()> also_;
  std::shared_ptr<BranchReturns> returns_;
  std::shared_ptr<BranchReturns> give_back_to_;
  BranchReturn walked_;
};

}  // namespace dos
