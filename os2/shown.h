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

// How many bytes the character at the start of `text` (`length` bytes, at
// least one) takes: a whole valid UTF-8 sequence is one character, never
// split; any other byte is a character of its own.
std::size_t CharacterBytes(const char* text, std::size_t length);

// The first character of `text` as shown, written to `out` (room for four
// bytes): a control character as ShowNext shows it, any other character
// (CharacterBytes) as it is. Returns how many bytes it wrote; `consumed`
// is how many it took from `text`.
std::size_t ShowCharacter(const char* text, std::size_t length, char* out, std::size_t& consumed);

}  // namespace os2
