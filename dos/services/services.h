// The DOS services through which the DOS edition reaches its system: the
// device word of standard output, console input and output, the current
// drive and directory, directory searches, deletion, attributes, the
// configuration file's open/create/close, the environment, the program path
// and the command tail, and the exit. The program logic sees nothing else,
// so a stand-in layer can take the place of the real one in tests.
//
// Beside them, and no service of the old system: the thread services of a
// walk that shows nothing of its progress and walks subtrees on threads of
// its own (ThreadServices, WalkBranch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dos {

// A thread that the layer started for the logic (ThreadServices::StartThread);
// it is waited for when it goes.
class WalkThread {
 public:
  virtual ~WalkThread() = default;
};

// DOS error numbers; 0 means success.
using Error = std::uint16_t;
inline constexpr Error kOk = 0;
inline constexpr Error kFileNotFound = 2;
inline constexpr Error kPathNotFound = 3;
inline constexpr Error kTooManyOpenFiles = 4;
inline constexpr Error kAccessDenied = 5;
inline constexpr Error kInvalidHandle = 6;
inline constexpr Error kInvalidDrive = 15;
inline constexpr Error kCurrentDirectory = 16;
inline constexpr Error kNotSameDevice = 17;
inline constexpr Error kNoMoreFiles = 18;
inline constexpr Error kDiskReadError = 100;   // fewer bytes read than a record
inline constexpr Error kDiskWriteError = 101;  // a file took fewer bytes than written
inline constexpr Error kCriticalBase = 150;    // 150 + the critical-error code

// Directory-entry attribute bits.
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolumeLabel = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;

// Bits of the device-information word.
inline constexpr std::uint16_t kDeviceConsoleIn = 0x0001;
inline constexpr std::uint16_t kDeviceConsoleOut = 0x0002;
inline constexpr std::uint16_t kDeviceNul = 0x0004;
inline constexpr std::uint16_t kDeviceCharacter = 0x0080;

inline constexpr int kStdIn = 0;
inline constexpr int kStdOut = 1;

// How much of each entry a search has to tell. Every kind lists exactly the
// entries that the mask admits; the lighter kinds spare the host the work of
// reading what the caller never looks at.
enum class SearchDetail : std::uint8_t {
  Full,             // attribute byte and size
  Attributes,       // attribute byte; size 0
  Sizes,            // size and the directory and volume-label bits only
  DirectoriesOnly,  // only the directories that the mask admits, with attributes
};

// The record of one running directory search. Each search keeps its own, so
// searches nest: a search in a subdirectory never disturbs its parent's. The
// first part belongs to the layer between calls; callers read the rest.
struct SearchRecord {
  std::uint64_t position = 0;  // a layer's place in the directory, where it keeps one by index
  std::uint64_t dir_device = 0;
  std::uint64_t dir_inode = 0;
  std::uint32_t ticket = 0;  // the layer's name for this running search
  std::uint8_t mask = 0;
  SearchDetail detail = SearchDetail::Full;
  std::uint8_t phase = 0;  // "." and ".." come first
  bool finished = false;

  std::uint8_t attribute = 0;
  std::uint64_t size = 0;  // whole, however large: the statistics sum it
  char name[256] = {};     // zero-terminated
  // The search has passed over an entry that no search lists (a name that
  // the drive's paths cannot carry): the directory holds more than it shows,
  // and cannot become empty through what it lists.
  bool passed_unlisted = false;
};

// The unopened file control block of the wildcard delete (37 bytes).
struct Fcb {
  std::uint8_t bytes[37] = {};
};

class DosServices {
 public:
  virtual ~DosServices() = default;

  // Device-information query (4400h) of a handle.
  virtual Error GetDeviceInfo(int handle, std::uint16_t& word) = 0;
  // Write (40h): all of `count` bytes, or an error (101 when fewer were taken).
  // Standard output goes through a 128-byte buffer unless it is a device.
  virtual Error Write(int handle, const char* data, std::size_t count) = 0;
  // What Write handed to the host is with it now: the first failure of
  // those hand-overs that no Write has answered yet (a layer may write
  // several hand-overs at once, later). The program settles before it looks
  // at its failures.
  virtual Error SettleOutput() { return kOk; }
  // Read (3Fh): up to `count` bytes; `got` 0 means the end of the input.
  virtual Error Read(int handle, char* data, std::size_t count, std::size_t& got) = 0;
  // Direct console output (06h): one character straight to standard output.
  virtual void DirectConsoleOutput(char c) = 0;
  // Exit (4Ch): buffered output is written out, then the process ends.
  [[noreturn]] virtual void Exit(std::uint8_t code) = 0;
  // The program's console streams are closed: buffered output is written out.
  // Direct console output still reaches standard output afterwards.
  virtual void CloseConsoleStreams() = 0;

  // Current-drive query (19h): 0 is A:, 2 is C:.
  virtual std::uint8_t CurrentDrive() = 0;
  // Current-directory query (47h) of a drive (0 the current one, 1 A:, 3 C:):
  // the path below the root, without drive and leading backslash.
  virtual Error CurrentDirectory(std::uint8_t drive, std::string& path) = 0;
  // Change directory (3Bh): a name relative to the current directory, or "..".
  virtual Error ChangeDirectory(const char* name) = 0;
  // Remove directory (3Ah) by its full path.
  virtual Error RemoveDirectory(const char* path) = 0;
  // Delete file (41h).
  virtual Error DeleteFile(const char* name) = 0;
  // Set attributes (4301h).
  virtual Error SetAttributes(const char* name, std::uint8_t attribute) = 0;
  // Find first (4Eh) and find next (4Fh); error 18 when no entry is left.
  virtual Error FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                          SearchRecord& record) = 0;
  virtual Error FindNext(SearchRecord& record) = 0;
  // Wildcard delete through a file control block (13h): deletes the ordinary
  // files (not read-only, hidden or system) of the current directory.
  // 00h when some were deleted, FFh when none.
  virtual std::uint8_t WildcardDelete(const Fcb& fcb) = 0;

  // Open an existing file for reading and writing (3Dh, access mode 2),
  // create or truncate a file (3Ch, attribute 0), close a handle (3Eh).
  virtual Error Open(const char* path, int& handle) = 0;
  virtual Error Create(const char* path, int& handle) = 0;
  virtual Error Close(int handle) = 0;

  // The value of the environment entry NAME=value whose name equals `name`
  // in capitals; empty when there is none.
  virtual std::string Environment(const char* name) = 0;
  // The program file's full path; empty when the system gives none.
  virtual std::string ProgramPath() = 0;
  // The command tail: at most 127 characters.
  virtual std::string CommandTail() = 0;

  // What the host adds. Standard output is a terminal whose locale is UTF-8.
  virtual bool TerminalIsUtf8() = 0;
  // Why the current directory may not be purged (outside the drive root, or
  // the host's own root); empty when it may.
  virtual std::string StartRefusal() = 0;
  // One line on standard error, as given, with the host's line end; what
  // standard output holds in its buffer is written out first, so that the
  // line never lands inside one of standard output's.
  virtual void WriteErrorLine(const std::string& line) = 0;

  // What the run leaves, in the host's words. The layer's name for the
  // last operation of these services that failed; 0 when none did.
  virtual std::uint32_t LastFailure() = 0;
  // The host path of the entry that the failure `id` concerns and why it
  // failed ("Operation not permitted (5)", "read-only"); false when the
  // layer knows no such failure.
  virtual bool DescribeFailure(std::uint32_t id, std::string& host_path, std::string& reason) = 0;
  // The run is over: when the user asked for one (PURGDIR_REPORT), the
  // report of every entry still below the starting directory and why it
  // is there. `own_files_stay`: the starting directory's own files were
  // not to be removed.
  virtual void WriteReport(bool own_files_stay) = 0;
};

class WalkBranch;

class ThreadServices {
 public:
  virtual ~ThreadServices() = default;

  // How many threads the run may use, the first one included: the
  // setting PURGDIR_THREADS, else twice the processors online (at most 16).
  virtual unsigned Threads() = 0;
  // Runs `body` on a thread of the run's own, which takes no signal. Null
  // when the run may have no more threads now (Threads() counts every
  // thread of the run, helpers of the layer too) or the host refuses one:
  // the caller then does the work itself.
  virtual std::unique_ptr<WalkThread> StartThread(std::function<void()> body) = 0;
  // Makes the calling thread, which is not the program's first, fit to use
  // branches: a current directory of its own, and the break left to the
  // first thread. False when it cannot be.
  virtual bool EnterWorkerThread() = 0;
  // Services for another thread's walk below the current directory of the
  // DOS services these come with, which is their current directory too.
  // Null when the layer cannot give one now (its descriptors are spoken
  // for, or the current directory cannot be shared); the caller then
  // walks the directory itself.
  virtual std::unique_ptr<WalkBranch> Branch() = 0;
  // How many threads an operation that shows nothing of the entries it
  // handles (the wildcard delete) may share a large directory among, in
  // these services and the branches made from them from now on; 1 at
  // first.
  virtual void ShareWork(unsigned threads) = 0;
};

// A branch: the DOS services of another thread's walk, and the thread
// services for the branches it makes in turn.
//
// Rules:
// - Made on the thread of the services it branches from, used on one
//   worker thread, and let go on that thread.
// - Its searches, changes of directory and operations on entries are its
//   own; the console, the environment and the exit are those of the
//   services it came from.
// - When it goes, it gives back what it held of the directories it walked
//   through: the services it came from go up from their current directory
//   as a walk of the branch's subtree on their own thread would have.
class WalkBranch : public DosServices, public ThreadServices {};

}  // namespace dos
