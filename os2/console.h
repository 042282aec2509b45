// Console output of purgdir-os2: everything goes to standard output, with
// CR LF line ends; nothing written is checked.
#pragma once

#include <cstddef>

#include "os2/message.h"

namespace os2 {

// The characters of `text` up to its first NUL, at most `max` of them.
void WriteText(const char* text, std::size_t max = static_cast<std::size_t>(-1));
void WriteLineEnd();
// `text` right-justified in a field of `width` characters (blanks first).
void WriteRightJustified(const char* text, std::size_t width);
void WriteMessage(const MessageText& m);
// The message and a line end, in verbose mode only.
void VerboseWriteLine(MessageText m);

}  // namespace os2
