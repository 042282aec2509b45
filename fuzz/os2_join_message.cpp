// JoinMessage: an 80-character prefix followed by a bounded text.
//
// Input: byte 0 is the prefix's length (0 to 80, taken modulo 81), then the
// prefix's bytes (NULs allowed), then the text, which fills a buffer of
// exactly its own size with no NUL after it.
// Promised: no read outside either buffer; the result never holds more than
// 80 characters; it is the prefix (to its NUL) followed by the text (to its
// NUL or the end of its room) shown, cut at 80, with a NUL after it when
// shorter. Shown: each byte 0-31 or 127, and each pair C2 80 to C2 9F, is
// one '?'; so the joined text holds no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "check.h"
#include "os2/message.h"

using fuzz::Check;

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
  // The whole text shown first, then cut.
  std::string shown;
  for (std::size_t i = 0; i < t; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 =
        c == 0xC2 && i + 1 < t && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) ++i;
    shown += c1 || c < 32 || c == 127 ? '?' : text[i];
  }
  const std::size_t n = os2::MessageLength(joined);
  Check(n <= os2::kMessageRoom);
  Check(n == (p + shown.size() < os2::kMessageRoom ? p + shown.size() : os2::kMessageRoom));
  Check(std::memcmp(joined.text, prefix.text, p) == 0);
  Check(std::memcmp(joined.text + p, shown.data(), n - p) == 0);
  if (n < os2::kMessageRoom) Check(joined.text[n] == '\0');
  return 0;
}
