// The OS/2 system services on which purgdir-os2 rests, under their OS/2
// names. The program's logic reaches the host only through this interface,
// so a stand-in can take the real layer's place in tests.
//
// Results are OS/2 error numbers: 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os2 {

// An OS/2 error number: 0 is success.
using Error = std::uint16_t;

// OS/2 error numbers the program meets.
inline constexpr Error kNoError = 0;
inline constexpr Error kErrorFileNotFound = 2;
inline constexpr Error kErrorPathNotFound = 3;
inline constexpr Error kErrorTooManyOpenFiles = 4;
inline constexpr Error kErrorAccessDenied = 5;
inline constexpr Error kErrorInvalidHandle = 6;
inline constexpr Error kErrorInvalidDrive = 15;
inline constexpr Error kErrorCurrentDirectory = 16;
inline constexpr Error kErrorNotSameDevice = 17;
inline constexpr Error kErrorNoMoreFiles = 18;
inline constexpr Error kErrorWriteProtect = 19;
inline constexpr Error kErrorBadUnit = 20;
inline constexpr Error kErrorNotReady = 21;
inline constexpr Error kErrorGenFailure = 31;
inline constexpr Error kErrorBufferOverflow = 111;
inline constexpr Error kErrorDiskFull = 112;
inline constexpr Error kErrorNoMoreSearchHandles = 113;

// Directory-entry attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolume = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// The handle request of DosFindFirst for a new search, and the value that
// marks a search already closed.
inline constexpr std::uint16_t kNewSearchHandle = 0xFFFF;
inline constexpr std::uint16_t kClosedSearch = 0xFFFE;

// Host names are taken whole (up to the host's 255 bytes), not in the
// 8.3 short form.
inline constexpr std::size_t kNameRoom = 256;

// One entry found by a search.
struct FindBuf {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint32_t size = 0;
  // The directory bit is always given. The hidden and system bits are given
  // where they decide whether the entry is returned (a request that leaves
  // out one of them); read-only and archive are not looked at by searches.
  std::uint8_t attribute = 0;
  char name[kNameRoom] = {};
  // Whether the search has passed over, since it began, an entry that it
  // left out for its hidden or system bit (as the request selects), or for
  // a name holding '\' or ':', which the drive's paths cannot write. Such
  // an entry stays, and so does its directory. Given with every entry and
  // with the no-more-files result (18), so that a caller knows why a
  // directory it emptied still holds something.
  bool passed_over = false;
};

// The current directory query's buffer: 63 characters and a NUL.
inline constexpr std::size_t kCurDirRoom = 64;
// DosGetModName's buffer.
inline constexpr std::size_t kModNameRoom = 64;
// KbdStringIn's buffer.
inline constexpr std::size_t kKbdRoom = 255;

// Handles of the standard streams.
inline constexpr std::uint16_t kStdOut = 1;
inline constexpr std::uint16_t kStdErr = 2;

using SignalHandler = void (*)();

class Services {
 public:
  virtual ~Services() = default;

  // Directory searches in the current directory. Plain entries always
  // match; hidden, system and directory entries only when their bit is in
  // the low byte of `attribute`. Its high byte holds "must have" bits (as
  // later OS/2 versions have them): entries that lack one of them may be
  // passed over without being looked at further; what comes back still
  // obeys the low byte's selection. A layer may ignore the high byte. 18
  // when nothing (more) matches.
  virtual Error DosFindFirst(const char* pattern, std::uint16_t* handle, std::uint16_t attribute,
                             FindBuf* buf) = 0;
  virtual Error DosFindNext(std::uint16_t handle, FindBuf* buf) = 0;
  virtual Error DosFindClose(std::uint16_t handle) = 0;

  // Deletes a file of the current directory; refuses read-only, hidden and
  // system files (5).
  virtual Error DosDelete(const char* name) = 0;
  // Changes the current directory to a subdirectory or to ".." (3 at the
  // starting directory: a run never goes above it).
  virtual Error DosChDir(const char* path) = 0;
  // Removes a subdirectory of the current directory, given by name or by
  // its full path.
  virtual Error DosRmDir(const char* path) = 0;
  // The current directory's path below the drive root, without drive
  // letter and leading backslash ("" for the root); 111 when it does not fit
  // in `room` characters with its NUL.
  virtual Error DosQCurDir(std::uint16_t drive, char* buf, std::size_t room) = 0;

  // Writes to standard output (1), standard error (2) or an open file.
  virtual Error DosWrite(std::uint16_t handle, const char* text, std::size_t length) = 0;

  // The keyboard. KbdOpen prepares it before the question is shown (so that
  // nothing typed early is echoed twice); KbdStringIn reads one line, without
  // its line end, into `buf` (at most `room` characters) and gives its length;
  // non-zero at the end of input. KbdClose gives the terminal back as it was.
  virtual Error KbdOpen() = 0;
  virtual Error KbdStringIn(char* buf, std::size_t room, std::size_t* length) = 0;
  virtual Error KbdClose() = 0;

  // The command line handed over at start: program name, NUL, argument
  // text, NUL, NUL.
  virtual std::string CommandLine() = 0;

  // Runs `handler` on the user's break (Ctrl+C).
  virtual Error DosSetSigHandler(SignalHandler handler) = 0;

  // Creates (or replaces) a file in the current directory for writing.
  virtual Error DosOpen(const char* name, std::uint16_t* handle) = 0;
  virtual Error DosClose(std::uint16_t handle) = 0;
  // The program file's full path, in the drive's form.
  virtual Error DosGetModName(char* buf, std::size_t room) = 0;

  // Why the run may not touch the current directory (outside the drive
  // root, or the host's own root), or "" when it may.
  virtual std::string StartRefusal() = 0;

  // What the run leaves, in the host's words (no OS/2 service). The
  // layer's name for the last operation that failed; 0 when none did.
  virtual std::uint32_t LastFailure() = 0;
  // The host path of the entry that the failure `id` concerns and why it
  // failed ("Operation not permitted (5)", "read-only, hidden"); false
  // when the layer knows no such failure.
  virtual bool DescribeFailure(std::uint32_t id, std::string& host_path, std::string& reason) = 0;
  // The run is over: when the user asked for one (PURGDIR_REPORT), the
  // report of every entry still below the starting directory and why it
  // is there. `own_files_stay`: the starting directory's own files were
  // not to be removed.
  virtual void WriteReport(bool own_files_stay) = 0;

  // No OS/2 service: once failures no longer end the run and it writes
  // nothing of what it does, the walk lets the layer remove ahead, on the
  // run's threads, what it would remove next. `handles`: its open
  // searches, the current directory's search of files first, then the
  // search of subdirectories of each directory above it, nearest first,
  // the starting directory's last. The walk goes on in their order: it
  // enters the subdirectories whose names do not begin with a dot, deletes
  // a directory's files once its subdirectories are done, and then removes
  // it. The layer removes only what lies before the first entry, in that
  // order, that could end the run, and only what the walk would remove:
  // the run then shows, leaves and reports what it would without. Those
  // searches no longer return what went. A layer may remove nothing.
  virtual void PurgeAhead(const std::uint16_t* handles, std::size_t count) = 0;

  [[noreturn]] virtual void DosExit(std::uint8_t code) = 0;
};

}  // namespace os2
