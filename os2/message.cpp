#include "os2/message.h"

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
  for (std::size_t i = 0; i < room && text[i] && n < kMessageRoom; ++i) prefix.text[n++] = text[i];
  if (n < kMessageRoom) prefix.text[n] = 0;
  return prefix;
}

}  // namespace os2
