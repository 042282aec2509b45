// How host text (names and paths) is shown in everything the program
// writes: standard output and standard error on a terminal, in a file or
// in a pipe alike, and ERRORINF.$$$. A name can then neither forge a line
// of a transcript or a log nor send a command to a terminal.
#pragma once

#include <cstddef>

namespace os2 {

// The first character of `text` (`length` bytes, at least one) as shown:
// '?' for a control character (0-31, 127, or a C1 control U+0080-U+009F
// in its UTF-8 form, the byte pair C2 80 to C2 9F), else the byte itself.
// Returns how many bytes that character takes: 2 for a C1 control, else 1.
std::size_t ShowNext(const char* text, std::size_t length, char& shown);

}  // namespace os2
