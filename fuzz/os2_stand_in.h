// A stand-in services layer for fuzzing the OS/2 edition's parsers: it
// touches no disk, records what is written, and turns the process exit into
// an exception so that one fuzz run can watch every way a parser ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "os2/services/services.h"

namespace fuzzing {

// Thrown by DosExit: the run ended with this exit code.
struct Ended {
  std::uint8_t code;
};

class Os2StandIn : public os2::Services {
 public:
  std::string out;  // standard output
  std::string err;  // standard error
  std::string command_line;

  std::uint16_t DosFindFirst(const char*, std::uint16_t*, std::uint8_t, os2::FindBuf*) override {
    return os2::kErrorNoMoreFiles;
  }
  std::uint16_t DosFindNext(std::uint16_t, os2::FindBuf*) override { return os2::kErrorNoMoreFiles; }
  std::uint16_t DosFindClose(std::uint16_t) override { return 0; }
  std::uint16_t DosDelete(const char*) override { return os2::kErrorAccessDenied; }
  std::uint16_t DosChDir(const char*) override { return os2::kErrorPathNotFound; }
  std::uint16_t DosRmDir(const char*) override { return os2::kErrorAccessDenied; }
  std::uint16_t DosQCurDir(std::uint16_t, char* buf, std::size_t room) override {
    if (room > 0) buf[0] = '\0';
    return 0;
  }
  std::uint16_t DosWrite(std::uint16_t handle, const char* text, std::size_t length) override {
    (handle == os2::kStdErr ? err : out).append(text, length);
    return 0;
  }
  bool IsTerminal(std::uint16_t) override { return false; }
  std::uint16_t KbdOpen() override { return 0; }
  std::uint16_t KbdStringIn(char*, std::size_t, std::size_t* length) override {
    *length = 0;
    return 1;  // the end of input
  }
  std::uint16_t KbdClose() override { return 0; }
  std::string CommandLine() override { return command_line; }
  std::uint16_t DosSetSigHandler(os2::SignalHandler) override { return 0; }
  std::uint16_t DosOpen(const char*, std::uint16_t*) override { return os2::kErrorAccessDenied; }
  std::uint16_t DosClose(std::uint16_t) override { return 0; }
  std::uint16_t DosGetModName(char* buf, std::size_t room) override {
    if (room > 0) buf[0] = '\0';
    return 0;
  }
  std::string StartRefusal() override { return ""; }
  [[noreturn]] void DosExit(std::uint8_t code) override { throw Ended{code}; }
};

}  // namespace fuzzing
