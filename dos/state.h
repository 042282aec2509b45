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

// Which check point stopped a run: reported as SSSS:OOOO, the driver step
// in which the check stands and the number of the check within that step.
struct CheckPoint {
  std::uint16_t step;
  std::uint16_t check;
};

// The driver steps that hold check points.
inline constexpr std::uint16_t kStepHelpHint = 3;         // the "? for help" line
inline constexpr std::uint16_t kStepBlankLine = 4;        // the blank line after it
inline constexpr std::uint16_t kStepReadConfig = 6;       // the configuration file
inline constexpr std::uint16_t kStepFirstQuestion = 9;    // "Are you sure ...?"
inline constexpr std::uint16_t kStepSecondQuestion = 15;  // "Are you still sure ...?"

// The checks within a step.
inline constexpr std::uint16_t kCheckLineWritten = 1;      // the step's one line
inline constexpr std::uint16_t kCheckConfigOpened = 1;     // reading the configuration file
inline constexpr std::uint16_t kCheckConfigRead = 2;
inline constexpr std::uint16_t kCheckConfigClosed = 3;
inline constexpr std::uint16_t kCheckConfigNamed = 4;      // its "Using configuration file" line
inline constexpr std::uint16_t kCheckQuestionWritten = 1;  // asking a question
inline constexpr std::uint16_t kCheckAnswerRead = 2;
inline constexpr std::uint16_t kCheckAnswerEnded = 3;      // the line end after the answer

// Every planned end of a run, by its ending code. Terminate writes what the
// ending shows and ends the process with its exit code, which is the ending
// code itself for all but kCompleted (exit code 0).
enum class Ending : std::uint8_t {
  kAborted = 1,         // a question not answered yes
  kInvalidOption = 2,
  kInvalidSyntax = 3,
  kHelp = 4,            // "?": the help screen
  kCompleted = 5,       // the walk is over
  kNoDeviceInfo = 7,    // the device query of standard output failed
  kConfigWritten = 8,   // -w: the configuration file is written, or could not be
};

// The search mask that admits every entry: hidden, system, volume label,
// directory, read-only and archive.
inline constexpr std::uint8_t kAnyEntry = 0x3F;

struct Program {
  explicit Program(DosServices& s) : services(s) {}

  DosServices& services;
  Settings settings;
  std::string StartingDirectory;      // "C:\" and the path below the root
  std::uint16_t OutputDeviceInfo = 0;
  Error PendingIoError = 0;           // the failure no check point has reported yet

  std::int16_t FilesToDelete = 0;
  std::int32_t BytesToRecover = 0;
  std::int32_t DirectoriesToRemove = 0;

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
