// JoinMessage: an 80-character prefix followed by a bounded text.
//
// Input: byte 0 is the prefix's length (0 to 80, taken modulo 81), then the
// prefix's bytes (NULs allowed), then the text, which fills a buffer of
// exactly its own size with no NUL after it.
// Promised: no read outside either buffer; the result never holds more than
// 80 characters, a character being a whole valid UTF-8 sequence or any
// other single byte; it is the prefix (to its NUL) followed by the text (to
// its NUL or the end of its room) shown, cut at 80 characters, with a NUL
// after it when shorter than its buffer. Shown: each byte 0-31 or 127, and
// each pair C2 80 to C2 9F, is one '?'; so the joined text holds no control
// character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "check.h"
#include "os2/message.h"

using fuzz::Check;

namespace {

// Bytes of the character at `s` (`length` of them): decodes the sequence
// its lead byte announces and accepts it only as the shortest form of a
// scalar value; anything else is one byte.
std::size_t Character(const unsigned char* s, std::size_t length) {
  std::size_t bytes = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 1;
  if (bytes == 1 || s[0] >= 0xF8 || length < bytes) return 1;
  std::uint32_t value = s[0] & (0x7F >> bytes);
  for (std::size_t k = 1; k < bytes; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 1;
    value = (value << 6) | (s[k] & 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[bytes] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t prefix_len = data[0] % (os2::kMessageRoom + 1);
  if (size - 1 < prefix_len) return 0;
  os2::MessageText prefix;
  std::memcpy(prefix.text, data + 1, prefix_len);
  const std::size_t room = size - 1 - prefix_len;
  std::unique_ptr<char[]> text(new char[room == 0 ? 1 : room]);
  if (room > 0) std::memcpy(text.get(), data + 1 + prefix_len, room);

  os2::MessageText joined = os2::JoinMessage(prefix, text.get(), room);

  const std::size_t p = strnlen(prefix.text, os2::kMessageRoom);
  const std::size_t t = room == 0 ? 0 : strnlen(text.get(), room);
  // The whole text shown first, one character at a time, then cut.
  const auto* u = reinterpret_cast<const unsigned char*>(text.get());
  std::string expected(prefix.text, p);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < p;)
    at += Character(reinterpret_cast<const unsigned char*>(prefix.text) + at, p - at), ++characters;
  for (std::size_t i = 0; i < t && characters < os2::kMessageRoom; ++characters) {
    const bool c1 = u[i] == 0xC2 && i + 1 < t && (u[i + 1] & 0xE0) == 0x80;
    if (c1 || u[i] < 32 || u[i] == 127) {
      expected += '?';
      i += c1 ? 2 : 1;
      continue;
    }
    const std::size_t bytes = Character(u + i, t - i);
    expected.append(text.get() + i, bytes);
    i += bytes;
  }
  const std::size_t n = os2::MessageLength(joined);
  Check(n == expected.size());
  Check(std::memcmp(joined.text, expected.data(), n) == 0);
  if (n < os2::kMessageBytes) Check(joined.text[n] == '\0');
  return 0;
}
