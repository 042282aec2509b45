/*
 * Turns control characters into '?', one character per call.
 */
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

}  // namespace os2
