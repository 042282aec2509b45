// Console output of purgdir-os2: standard output, with CR LF line ends
// (standard error only for a refused start); nothing written is checked.
// Each write goes to the host at once, so standard output is written out
// before any line on standard error. Host names and paths are shown as
// os2/shown.h says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os2/message.h"
#include "os2/state.h"

namespace os2 {

// A fixed text, up to its NUL.
void WriteText(Program& p, const char* text);
void WriteLineEnd(Program& p);
// `text` right-justified in a field of `width` characters (blanks first).
void WriteRightJustified(Program& p, const char* text, std::size_t width);
// `length` bytes of text that holds host names or paths, to `handle`
// (standard output or standard error), shown.
void WriteShown(Program& p, std::uint16_t handle, const char* text, std::size_t length);
// A message, as built (JoinMessage has shown its host text already).
void WriteMessage(Program& p, const MessageText& m);
// The message and a line end, in verbose mode only.
void VerboseWriteLine(Program& p, MessageText m);

}  // namespace os2
