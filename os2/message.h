// MessageText: the fixed 80-character texts from which the progress and
// error lines are built, so that no such line shows more than 80 characters.
// A character is a whole UTF-8 sequence (or any other single byte), so a
// cut never leaves half a character on a terminal.
#pragma once

#include <cstddef>

namespace os2 {

inline constexpr std::size_t kMessageRoom = 80;                 // characters
inline constexpr std::size_t kMessageBytes = 4 * kMessageRoom;  // a character takes up to 4

// The text runs to its first NUL; a text that fills all its bytes has none.
struct MessageText {
  char text[kMessageBytes] = {};
};

// The message's length in bytes.
std::size_t MessageLength(const MessageText& m);
// A message holding `text`, cut to 80 characters.
MessageText MakeMessage(const char* text);
// `prefix` followed by the host text `text` (which lies in a buffer of
// `room` characters and runs to its first NUL or the end of the buffer)
// shown as os2/shown.h says, cut to 80 characters.
MessageText JoinMessage(MessageText prefix, const char* text, std::size_t room);

}  // namespace os2
