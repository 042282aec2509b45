// Console conventions, check points and every way the DOS edition ends.
#pragma once

#include <string>
#include <string_view>

#include "dos/state.h"

namespace dos {

// Standard output, in every mode. A failure is kept in PendingIoError
// unless an earlier one is kept already.
void WriteText(Program& p, std::string_view text);
void WriteLine(Program& p, std::string_view text);

// A failed file or directory operation: its number replaces what was kept.
void RecordFileError(Program& p, Error e);

bool OutputIsNul(const Program& p);
// Whether VerboseWrite and VerboseWriteLine write anything.
bool VerboseShown(const Program& p);
// The message's first 80 characters, when verbose and not on the NUL device.
void VerboseWrite(Program& p, std::string_view message);
void VerboseWriteLine(Program& p, std::string_view message);
// The line composed in p.line, cut to 80 characters, when verbose and not on
// the NUL device; the caller composes there so that the walk allocates
// nothing per entry.
void VerboseWriteComposedLine(Program& p);

// A host name or path as shown: on a terminal control characters become '?'.
void AppendShown(const Program& p, std::string& out, std::string_view host_text);

bool GetDeviceInfo(Program& p);
void ShowBanner(Program& p);
// A failure that no check point has reported yet stops the run here: the
// report "Runtime error NNN at SSSS:CCCC." and the error number as exit code.
void CheckIo(Program& p, CheckPoint at);
// Writes what the ending shows and ends the process with its exit code.
[[noreturn]] void Terminate(Program& p, Ending ending);

// Asks the question and returns only when the answer begins with Y or y.
// `step` is the driver step that asks, for the check points.
void Confirm(Program& p, std::string_view question, std::uint16_t step);

}  // namespace dos
