// The fault-injection library (libpurgdir_faults.so) is preloaded into a
// program under test with LD_PRELOAD and driven by these environment
// variables. Each fault is off unless its variables are set. Names are
// matched against the last component of the path a call is given, so
// "A", "./A" and "/tmp/x/A" all match the name "A".
//
// Every fault that fires appends one line to the file named by kLog (when
// set), e.g. "swap A" or "unlink EIO F1", so that a test can tell a defence
// that held from a fault that never happened.
#pragma once

namespace faults {

// Append one line per injected fault to this file.
inline constexpr char kLog[] = "PURGDIR_FAULT_LOG";

// A directory swapped for a symbolic link between the search that found it
// and the entry: on the first open/openat/opendir/chdir of kSwapName, the
// directory is first renamed to kSwapPark (a host path outside the tree)
// and a symbolic link to kSwapLink put in its place.
inline constexpr char kSwapName[] = "PURGDIR_FAULT_SWAP_NAME";
inline constexpr char kSwapLink[] = "PURGDIR_FAULT_SWAP_LINK";
inline constexpr char kSwapPark[] = "PURGDIR_FAULT_SWAP_PARK";

// The directory the walk stands in moved away: once the process has made
// the directory kMoveName its current directory (fchdir on a descriptor
// opened by that name, or chdir by that name), the directory is renamed to
// kMoveTo (a host path outside the tree).
inline constexpr char kMoveName[] = "PURGDIR_FAULT_MOVE_NAME";
inline constexpr char kMoveTo[] = "PURGDIR_FAULT_MOVE_TO";

// Removing a file (unlinkat without AT_REMOVEDIR, unlink, remove) fails
// with the errno named by kUnlinkErrno ("EIO", "EROFS", ... or a number),
// for the name kUnlinkName only, or for every name when that is unset.
inline constexpr char kUnlinkErrno[] = "PURGDIR_FAULT_UNLINK_ERRNO";
inline constexpr char kUnlinkName[] = "PURGDIR_FAULT_UNLINK_NAME";

// The same for removing a directory (unlinkat with AT_REMOVEDIR, rmdir).
inline constexpr char kRmdirErrno[] = "PURGDIR_FAULT_RMDIR_ERRNO";
inline constexpr char kRmdirName[] = "PURGDIR_FAULT_RMDIR_NAME";

// Reading the directory kGetdentsName (a descriptor or DIR* opened by that
// name) fails part way: the first kGetdentsKeep entries (default 2) come
// through, then every further read of it fails with kGetdentsErrno.
// Covers getdents64(), syscall(SYS_getdents64, ...) and readdir().
inline constexpr char kGetdentsName[] = "PURGDIR_FAULT_GETDENTS_NAME";
inline constexpr char kGetdentsKeep[] = "PURGDIR_FAULT_GETDENTS_KEEP";
inline constexpr char kGetdentsErrno[] = "PURGDIR_FAULT_GETDENTS_ERRNO";

// Writing to descriptor kWriteFd (default 1) fails once kWriteAfter bytes
// have gone through: the write that crosses the mark is cut short there,
// and every later one fails with kWriteErrno ("ENOSPC", "EPIPE", ...).
// Covers write() and writev().
inline constexpr char kWriteFd[] = "PURGDIR_FAULT_WRITE_FD";
inline constexpr char kWriteAfter[] = "PURGDIR_FAULT_WRITE_AFTER";
inline constexpr char kWriteErrno[] = "PURGDIR_FAULT_WRITE_ERRNO";

// Starting a thread is refused: pthread_create returns EAGAIN, as it does
// when RLIMIT_NPROC or a container's pids limit is reached, without
// starting anything. kThreadRefuse says which calls, counted from the
// first call of the process: "N" the Nth only, "N+" the Nth and every
// later one, "all" every call. Each refusal logs "pthread_create EAGAIN N".
inline constexpr char kThreadRefuse[] = "PURGDIR_FAULT_THREAD_REFUSE";

// Counts the threads that pthread_create started and that are still running
// their start routine, the first thread included, and logs "threads N" each
// time N is higher than ever before in the run: the highest N is the
// peak (lines from racing threads may come out of order: take the
// highest). Any value but empty turns it on.
inline constexpr char kCountThreads[] = "PURGDIR_FAULT_COUNT_THREADS";

// The process sends itself the signal kSignal ("TERM", "HUP", "QUIT", "INT"
// or a number) at the kSignalAt-th call of the kind kSignalOn, just before
// that call goes through: "removal" (unlink, unlinkat, rmdir, remove: the
// default), "close" (close, closedir), "rename" (rename, renameat,
// renameat2), "write" (write, writev) or "any" (those and every open,
// directory read and change of directory). With kSignalName, only calls on
// that name count: a path's last component (a rename's new name), or for a
// descriptor the name it was opened by. Calls are counted over all threads;
// the signal goes to the process, so a thread that does not block it takes
// it. Logs "signal NAME at KIND K" first.
inline constexpr char kSignal[] = "PURGDIR_FAULT_SIGNAL";
inline constexpr char kSignalAt[] = "PURGDIR_FAULT_SIGNAL_AT";
inline constexpr char kSignalOn[] = "PURGDIR_FAULT_SIGNAL_ON";
inline constexpr char kSignalName[] = "PURGDIR_FAULT_SIGNAL_NAME";
// Counts the calls that kSignalOn and kSignalName select (no signal needs to
// be set) and logs "calls N" when the process ends by exit, _exit or _Exit:
// how many moments a test can choose from.
inline constexpr char kCountCalls[] = "PURGDIR_FAULT_COUNT_CALLS";
// A directory mounted on between the program's look at it and its open: on
// the first open/openat of kMountName for reading as a directory
// (O_DIRECTORY, not O_PATH), the library first mounts there a bind mount
// of the host directory kMountSource (or, when that is unset, an empty
// tmpfs), then lets the open go on, so that it opens what is mounted. The
// mount needs the right to mount (root in a private mount namespace of the
// test's); a refused one logs "mount-failed NAME ERRNO". The test takes the
// mount away again.
inline constexpr char kMountName[] = "PURGDIR_FAULT_MOUNT_NAME";
inline constexpr char kMountSource[] = "PURGDIR_FAULT_MOUNT_SOURCE";

// Flushing a file to its disk (fsync, fdatasync) fails with the errno named
// by kFsyncErrno, for every descriptor. Logs "fsync ERRNO" once.
inline constexpr char kFsyncErrno[] = "PURGDIR_FAULT_FSYNC_ERRNO";

}  // namespace faults
