// The state that every routine of the DOS edition shares for the whole run.
#pragma once

#include <cstdint>
#include <string>

#include "dos/services/services.h"

namespace dos {

// The option flags, one byte each: 0 off, anything else on. This order is
// also the byte order of the configuration file.
struct Settings {
  std::uint8_t CurrentDirectory = 0;  // c: also delete the starting directory's files
  std::uint8_t VerboseMode = 0;       // v: write progress lines
  std::uint8_t NoPromptMode = 0;      // n: ask nothing, count nothing
  std::uint8_t TurboMode = 1;         // t: wildcard delete before the per-file loop
};

struct Program {
  explicit Program(DosServices& s) : services(s) {}

  DosServices& services;
  Settings settings;
  std::string StartingDirectory;  // "C:\" and the path below the root
  std::uint16_t OutputDeviceInfo = 0;
  Error PendingIoError = 0;  // the failure no check point has reported yet
  // The first failure of the walk that left in place something the run was
  // asked to remove; 0 when all that stays is kept by a rule.
  Error LeftBehind = 0;

  std::uint64_t FilesToDelete = 0;
  std::uint64_t BytesToRecover = 0;
  std::uint64_t DirectoriesToRemove = 0;

  // WriteConfig could not store the file: its success message is not written.
  bool config_write_failed = false;

  // Console input, read ahead in blocks; what one answer leaves stays for the next.
  char input[128] = {};
  std::size_t input_length = 0;
  std::size_t input_at = 0;
  bool drop_line_feed = false;  // a CR ended the last answer; an LF may follow

  // Room reused for composed lines, so the walk allocates nothing per entry.
  std::string line;
};

}  // namespace dos
