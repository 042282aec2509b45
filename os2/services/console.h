// The console of the OS/2 layer: writes to the standard streams and to open
// files, the keyboard, and the user's break.
//
// The keyboard is the controlling terminal (/dev/tty) when the process has
// one, read key by key with the layer's own echo; else standard input, not
// echoed, a line ending at LF. A line ends after 255 characters in either
// case. A standard handle closed at the start stays closed, and no
// descriptor of the layer takes its number. Whatever ends the program (an
// answer, the break, DosExit, SIGTERM, SIGHUP, SIGQUIT) gives back first
// what the run must give back (host/end_of_run.h): the terminal as the
// keyboard found it, the error file's temporary file, every mode lent to a
// directory. The fatal signals then end the process by that signal.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "os2/services/services.h"

namespace os2::linux_layer {

class Console {
 public:
  // A write to a pipe that nobody reads any more fails instead of ending
  // the program (SIGPIPE is ignored).
  Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes the bytes as given. Standard output to a regular file is
  // collected and written in large pieces: before any other write or read
  // at the console, at Exit and on the break, when 64 KiB are collected,
  // and at the first write once the oldest byte collected is 100 ms old.
  // Elsewhere (a terminal, a pipe) every write goes at once.
  Error Write(std::uint16_t handle, const char* text, std::size_t length);

  Error OpenKeyboard();
  Error ReadLine(char* buf, std::size_t room, std::size_t* length);
  Error CloseKeyboard();

  // Runs `handler` on SIGINT, then gives the terminal back and ends with 3.
  Error SetBreakHandler(SignalHandler handler);
  [[noreturn]] void Exit(std::uint8_t code);

 private:
  int kbd_fd_ = -1;                    // the controlling terminal while the keyboard is open
  struct sigaction hangup_before_ {};  // SIGHUP's action before the keyboard was opened
  // The terminal went away while a line was read. Its SIGHUP may come after
  // the read has seen the end, so it stays ignored to the end of the run.
  bool hung_up_ = false;
};

}  // namespace os2::linux_layer
