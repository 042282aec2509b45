// MessageText: the fixed 80-character texts from which the progress and
// error lines are built, so that no such line shows more than 80 characters.
#pragma once

#include <cstddef>

namespace os2 {

inline constexpr std::size_t kMessageRoom = 80;

// The text runs to its first NUL; a text of exactly 80 characters has none.
struct MessageText {
  char text[kMessageRoom] = {};
};

std::size_t MessageLength(const MessageText& m);
// A message holding `text`, cut to 80 characters.
MessageText MakeMessage(const char* text);
// `prefix` followed by the host text `text` (which lies in a buffer of
// `room` characters and runs to its first NUL or the end of the buffer)
// shown as os2/shown.h says, cut to 80 characters.
MessageText JoinMessage(MessageText prefix, const char* text, std::size_t room);

}  // namespace os2
