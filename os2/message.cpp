#include "os2/message.h"

#include "os2/shown.h"

namespace os2 {

std::size_t MessageLength(const MessageText& m) {
  std::size_t n = 0;
  while (n < kMessageRoom && m.text[n]) ++n;
  return n;
}

MessageText MakeMessage(const char* text) {
  MessageText m;
  for (std::size_t i = 0; i < kMessageRoom && text[i]; ++i) m.text[i] = text[i];
  return m;
}

MessageText JoinMessage(MessageText prefix, const char* text, std::size_t room) {
  std::size_t n = MessageLength(prefix);
  // Shown before it is cut: a C1 control is one character of the 80.
  for (std::size_t i = 0; i < room && text[i] && n < kMessageRoom;)
    i += ShowNext(text + i, room - i, prefix.text[n++]);
  if (n < kMessageRoom) prefix.text[n] = 0;
  return prefix;
}

}  // namespace os2
