// Console conventions, check points and every way the DOS edition ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/state.h"

namespace dos {

// Which check point stopped a run: reported as SSSS:CCCC, the driver step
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
inline constexpr std::uint16_t kStepWalk = 16;            // the tree walk

// The checks within a step.
inline constexpr std::uint16_t kCheckLineWritten = 1;   // the step's one line
inline constexpr std::uint16_t kCheckConfigOpened = 1;  // reading the configuration file
inline constexpr std::uint16_t kCheckConfigRead = 2;
inline constexpr std::uint16_t kCheckConfigClosed = 3;
inline constexpr std::uint16_t kCheckConfigNamed = 4;      // its "Using configuration file" line
inline constexpr std::uint16_t kCheckQuestionWritten = 1;  // asking a question
inline constexpr std::uint16_t kCheckAnswerRead = 2;
inline constexpr std::uint16_t kCheckAnswerEnded = 3;  // the line end after the answer
inline constexpr std::uint16_t kCheckLeftBehind = 1;   // what the walk could not remove

// Every planned end of a run, by its ending code. Terminate writes what the
// ending shows and ends the process with its exit code, which is the ending
// code itself for all but kCompleted (exit code 0).
enum class Ending : std::uint8_t {
  kAborted = 1,  // a question not answered yes
  kInvalidOption = 2,
  kInvalidSyntax = 3,
  kHelp = 4,           // "?": the help screen
  kCompleted = 5,      // the walk is over
  kNoDeviceInfo = 7,   // the device query of standard output failed
  kConfigWritten = 8,  // -w: the configuration file is written, or could not be
};

// Standard output, in every mode. A failure is kept in PendingIoError
// unless an earlier one is kept already.
void WriteText(Program& p, std::string_view text);
void WriteLine(Program& p, std::string_view text);

// A failed file or directory operation: its number replaces what was kept.
void RecordFileError(Program& p, Error e);

bool OutputIsNul(const Program& p);
// Whether the verbose writers below write anything.
bool VerboseShown(const Program& p);
// How many bytes of `message` its first 80 characters take: a character is
// a whole valid UTF-8 sequence, never split, or any other single byte.
std::size_t VerboseCut(std::string_view message);
// The message's first 80 characters, when verbose and not on the NUL device.
void VerboseWrite(Program& p, std::string_view message);
void VerboseWriteLine(Program& p, std::string_view message);
// The line composed in p.line, cut to 80 characters, when verbose and not on
// the NUL device; the caller composes there so that the walk allocates
// nothing per entry.
void VerboseWriteComposedLine(Program& p);

// A host name or path as shown, on a terminal, in a file or in a pipe
// alike, so that a name can neither forge a line nor command a terminal:
// each control character (0-31, 127, and the C1 controls U+0080-U+009F in
// their UTF-8 form, the byte pairs C2 80 to C2 9F) becomes one '?'; every
// other byte stays as it is. Masked as it is appended, so an 80-character
// cut afterwards counts a C1 control as the one character it shows.
void AppendShown(std::string& out, std::string_view host_text);
// A line on standard error that may hold host paths, shown by the same rule.
void WriteErrorLineShown(Program& p, std::string_view line);

bool GetDeviceInfo(Program& p);
// The banner's first line: the program's name and version.
void ShowVersionLine(Program& p);
void ShowBanner(Program& p);
// A failure that no check point has reported yet stops the run here: the
// report "Runtime error NNN at SSSS:CCCC." and the error number as exit code.
void CheckIo(Program& p, CheckPoint at);
// Ends the run with the report "Runtime error NNN at SSSS:CCCC." (written
// straight to standard output once the console streams are closed) and the
// number's low byte as exit code.
[[noreturn]] void RuntimeErrorStop(Program& p, Error number, CheckPoint at);
// Writes what the ending shows and ends the process with its exit code.
[[noreturn]] void Terminate(Program& p, Ending ending);

// Asks the question and returns only when the answer begins with Y or y.
// `step` is the driver step that asks, for the check points.
void Confirm(Program& p, std::string_view question, std::uint16_t step);

}  // namespace dos
