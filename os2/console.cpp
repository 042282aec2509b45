/*
 * Sends text to the services' DosWrite, cutting padding and shown text into pieces of at most 128
 * bytes and skipping the write for an empty text.
 */
#include "os2/console.h"

#include <cstring>

#include "os2/shown.h"

namespace os2 {

void WriteText(Program& p, const char* text) {
  std::size_t n = std::strlen(text);
  if (n) p.services.DosWrite(kStdOut, text, n);
}

void WriteLineEnd(Program& p) { p.services.DosWrite(kStdOut, "\r\n", 2); }

void WriteRightJustified(Program& p, const char* text, std::size_t width) {
  std::size_t n = std::strlen(text);
  char blanks[128];
  // Testing first keeps the unsigned subtraction from wrapping; width 300 with 10 characters pads
  // 290, written as 128, 128 and 34.
  std::size_t pad = width > n ? width - n : 0;
  while (pad > 0) {
    std::size_t k = pad < sizeof blanks ? pad : sizeof blanks;
    std::memset(blanks, ' ', k);
    p.services.DosWrite(kStdOut, blanks, k);
    pad -= k;
  }
  WriteText(p, text);
}

void WriteShown(Program& p, std::uint16_t handle, const char* text, std::size_t length) {
  char shown[128];
  std::size_t n = 0;
  for (std::size_t i = 0; i < length;) {
    // Input advances by ShowNext's result but output by one character, so i and n can differ.
    i += ShowNext(text + i, length - i, shown[n++]);
    if (n == sizeof shown) {
      p.services.DosWrite(handle, shown, n);
      n = 0;
    }
  }
  if (n) p.services.DosWrite(handle, shown, n);
}

void WriteMessage(Program& p, const MessageText& m) {
  const std::size_t n = MessageLength(m);
  if (n) p.services.DosWrite(kStdOut, m.text, n);
}

void VerboseWriteLine(Program& p, MessageText m) {
  if (!p.settings.VerboseMode) return;
  WriteMessage(p, m);
  // An empty message still ends the line, giving a blank one.
  WriteLineEnd(p);
}

}  // namespace os2
