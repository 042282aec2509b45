// The owner's permission that a layer lends to directories of the walk.
//
// A directory's mode means nothing to the old systems' walks: for an
// ordinary user, a directory of his own that lacks the owner's read, write
// or search permission is no obstacle. When the walk must read or delete in
// such a directory, the layer gives it the owner's read, write and search
// permission (u+rwx) and gives the old mode back once the walk is done with
// it: on the way up, when the directory is left for good, and however the
// run ends (end_of_run.h: an exit, a failure ending, the break, SIGTERM,
// SIGHUP, SIGQUIT).
//
// Rules:
// - Only to a directory that the effective user owns, and never for root,
//   whom the permission bits do not stop.
// - Only what the operation lacks decides whether to lend; what is lent is
//   always all three of the owner's bits.
// - The table is process-wide and preallocated (kLentSlots): when it is
//   full, nothing more is lent and the host refuses as it would have. Each
//   slot keeps a descriptor of its own, so the mode goes back whatever the
//   walk has closed meanwhile.
// - No lock: each slot's state changes by atomic exchange, so threads of a
//   walk lend and give back at once, and a signal's ending gives every mode
//   back with async-signal-safe calls only (fchmod on the kept descriptors).
//   A lend or a give-back under way on another thread is waited for a
//   bounded moment at most; the calling thread keeps the ending signals out
//   while it changes a slot (signals_held.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>

namespace host {

inline constexpr std::size_t kLentSlots = 64;

// Whether a directory of mode `mode` (type bits included) and owner
// `owner` is one the layer lends to for an operation that needs the owner
// bits `needed` (S_IRUSR, S_IWUSR, S_IXUSR, or-ed): a directory of the
// effective user, who is not root, that lacks some of them.
bool WantsLending(mode_t mode, uid_t owner, mode_t needed);

// Lends u+rwx to the directory open as `fd` (any descriptor, O_PATH too)
// whose mode is `mode`; the slot, or -1 when nothing was lent.
int LendMode(int fd, mode_t mode);

// Gives the slot's directory its old mode back and frees the slot; -1 is
// no slot.
void GiveModeBack(int slot);

// Gives every lent mode back: the run's end (registered by the first
// lend), async-signal-safe.
void GiveAllModesBack();

// Changes the mode of the entry open as `fd`, even through an O_PATH
// descriptor; 0 or -1 (errno set). Async-signal-safe.
int ChangeModeOf(int fd, mode_t mode);

}  // namespace host
