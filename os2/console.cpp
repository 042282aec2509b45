#include "os2/console.h"

#include <cstring>

namespace os2 {

void WriteText(Program& p, const char* text) {
  std::size_t n = std::strlen(text);
  if (n) p.services.DosWrite(kStdOut, text, n);
}

void WriteLineEnd(Program& p) { p.services.DosWrite(kStdOut, "\r\n", 2); }

void WriteRightJustified(Program& p, const char* text, std::size_t width) {
  std::size_t n = std::strlen(text);
  char blanks[128];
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
  if (!p.services.IsTerminal(handle)) {
    if (length) p.services.DosWrite(handle, text, length);
    return;
  }
  char shown[128];
  while (length > 0) {
    std::size_t n = length < sizeof shown ? length : sizeof shown;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      shown[i] = c < 32 || c == 127 ? '?' : text[i];
    }
    p.services.DosWrite(handle, shown, n);
    text += n;
    length -= n;
  }
}

void WriteMessage(Program& p, const MessageText& m) {
  WriteShown(p, kStdOut, m.text, MessageLength(m));
}

void VerboseWriteLine(Program& p, MessageText m) {
  if (!p.settings.VerboseMode) return;
  WriteMessage(p, m);
  WriteLineEnd(p);
}

}  // namespace os2
