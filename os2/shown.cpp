#include "os2/shown.h"

namespace os2 {

std::size_t ShowNext(const char* text, std::size_t length, char& shown) {
  const auto c = static_cast<unsigned char>(text[0]);
  // With length 1, text[1] is not read and C2 passes unchanged.
  if (c == 0xC2 && length > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) {
      shown = '?';
      return 2;
    }
  }
  shown = c < 32 || c == 127 ? '?' : text[0];
  return 1;
}

std::size_t CharacterBytes(const char* text, std::size_t length) {
  // The lead bytes of valid sequences, with the range their second byte
  // must lie in (no overlong forms, no surrogates, nothing past U+10FFFF);
  // every later byte is a continuation byte 80-BF.
  struct Lead {
    unsigned char first, last, bytes, second_low, second_high;
  };
  static constexpr Lead kLeads[] = {
      {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
      {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
      {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
  };
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (const Lead& lead : kLeads) {
    if (s[0] < lead.first || s[0] > lead.last) continue;
    if (length < lead.bytes || s[1] < lead.second_low || s[1] > lead.second_high) return 1;
    for (std::size_t k = 2; k < lead.bytes; ++k)
      if ((s[k] & 0xC0) != 0x80) return 1;
    return lead.bytes;
  }
  return 1;
}

std::size_t ShowCharacter(const char* text, std::size_t length, char* out, std::size_t& consumed) {
  consumed = ShowNext(text, length, out[0]);
  if (out[0] != text[0] || consumed != 1) return 1;  // a control character, shown as '?'
  consumed = CharacterBytes(text, length);
  for (std::size_t k = 1; k < consumed; ++k) out[k] = text[k];
  return consumed;
}

}  // namespace os2
