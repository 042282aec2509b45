#include "os2/console.h"

#include <cstring>

namespace os2 {

void WriteText(Program& p, const char* text, std::size_t max) {
  std::size_t n = 0;
  while (n < max && text[n]) ++n;
  if (n) p.services.DosWrite(kStdOut, text, n);
}

// Always a write of its own: the services layer tells a line end from a
// control character of a host name by that.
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

void WriteMessage(Program& p, const MessageText& m) { WriteText(p, m.text, MessageLength(m)); }

void VerboseWriteLine(Program& p, MessageText m) {
  if (!p.settings.VerboseMode) return;
  WriteMessage(p, m);
  WriteLineEnd(p);
}

}  // namespace os2
