// The console of the DOS layer: standard input and output as DOS handles,
// the 128-byte buffer of standard output, the device word, and the break.
//
// Rules:
// - Standard output goes through a 128-byte buffer unless it is a character
//   device; the buffer is handed to the host when full, on CloseStreams and
//   on Exit, and before a line on standard error. A handle other than
//   standard output is written straight.
// - When standard output is a regular file, the full buffers handed over
//   are collected and written together: before any other write, read or
//   direct output, on SettleOutput, when 64 KiB wait and once the oldest
//   is 100 ms old. Where the file takes fewer bytes, the buffers are
//   written one by one from the first it did not take whole, so the file
//   holds what one write per buffer gives it. A failure of such a write
//   answers the next Write or SettleOutput: the program settles before it
//   looks at its failures, and the failure is found where one write per
//   buffer has it found.
// - A standard handle that is closed at the start stays closed to the
//   program (6), and no descriptor of the layer ever takes its number.
// - A write takes all of its bytes or fails: 101 when the host takes fewer.
// - SIGINT is the user's break: buffered output is written out and the
//   process ends with code 255, at once, or (while the buffer is being
//   changed) as soon as the change is done.
// - Whichever way the process ends here, what the run must give back goes
//   back first (host/end_of_run.h): the configuration file's temporary
//   file, the modes lent to directories. SIGTERM, SIGHUP and SIGQUIT then
//   end the process by that signal.
// - SIGPIPE and SIGXFSZ are ignored, so a closed pipe or a file over the
//   size limit is a failed write with an error number, never a kill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/services/services.h"

namespace dos {

// Ends the run now when a break came while the buffer was being changed.
// The services that reach the host call it first.
void CheckBreak();

class ConsolePort {
 public:
  // Installs the break handling, ignores SIGPIPE and SIGXFSZ, and decides
  // whether standard output is buffered. The buffer is process-wide (the
  // break handler writes it out), so a process holds one port at a time.
  ConsolePort();
  ConsolePort(const ConsolePort&) = delete;
  ConsolePort& operator=(const ConsolePort&) = delete;

  Error GetDeviceInfo(int handle, std::uint16_t& word);
  Error Write(int handle, const char* data, std::size_t count);
  // Writes the buffers handed over and not yet written; the first failure
  // of the hand-overs that no Write has answered.
  Error SettleOutput();
  Error Read(int handle, char* data, std::size_t count, std::size_t& got);
  void DirectConsoleOutput(char c);
  void CloseStreams();
  [[noreturn]] void Exit(std::uint8_t code);
  // One line on standard error, ended with LF, after the buffer is written out.
  void WriteErrorLine(const std::string& line);
};

}  // namespace dos
