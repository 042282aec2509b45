// Console output of purgdir-os2: everything goes to standard output, with
// CR LF line ends; nothing written is checked.
#pragma once

#include <cstddef>

#include "os2/message.h"
#include "os2/state.h"

namespace os2 {

// The characters of `text` up to its first NUL, at most `max` of them.
void WriteText(Program& p, const char* text, std::size_t max = static_cast<std::size_t>(-1));
void WriteLineEnd(Program& p);
// `text` right-justified in a field of `width` characters (blanks first).
void WriteRightJustified(Program& p, const char* text, std::size_t width);
void WriteMessage(Program& p, const MessageText& m);
// The message and a line end, in verbose mode only.
void VerboseWriteLine(Program& p, MessageText m);

}  // namespace os2
