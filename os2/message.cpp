#include "os2/message.h"

#include <cstring>

#include "os2/shown.h"

namespace os2 {
namespace {

// A byte that is a whole character by itself (CharacterBytes is 1).
bool Ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
// A character of one byte shown as it is (ShowCharacter copies it).
bool Printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 32 && u < 127;
}

}  // namespace

std::size_t MessageLength(const MessageText& m) {
  std::size_t n = 0;
  while (n < kMessageBytes && m.text[n]) ++n;
  return n;
}

MessageText MakeMessage(const char* text) {
  MessageText m;
  const std::size_t length = std::strlen(text);
  std::size_t n = 0;
  for (std::size_t characters = 0; characters < kMessageRoom && n < length; ++characters) {
    const std::size_t bytes = Ascii(text[n]) ? 1 : CharacterBytes(text + n, length - n);
    std::memcpy(m.text + n, text + n, bytes);
    n += bytes;
  }
  return m;
}

MessageText JoinMessage(MessageText prefix, const char* text, std::size_t room) {
  std::size_t n = MessageLength(prefix);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < n; ++characters)
    at += Ascii(prefix.text[at]) ? 1 : CharacterBytes(prefix.text + at, n - at);
  // Shown before it is cut: a C1 control is one character of the 80.
  const std::size_t length = strnlen(text, room);
  for (std::size_t i = 0; i < length && characters < kMessageRoom; ++characters) {
    if (Printable(text[i])) {  // shown as it is
      prefix.text[n++] = text[i++];
      continue;
    }
    std::size_t consumed = 0;
    n += ShowCharacter(text + i, length - i, prefix.text + n, consumed);
    i += consumed;
  }
  if (n < kMessageBytes) prefix.text[n] = 0;
  return prefix;
}

}  // namespace os2
