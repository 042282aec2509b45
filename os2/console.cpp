#include "os2/console.h"

#include <cstring>

#include "os2/state.h"

namespace os2 {

void WriteText(const char* text, std::size_t max) {
  std::size_t n = 0;
  while (n < max && text[n]) ++n;
  if (n) Svc().DosWrite(kStdOut, text, n);
}

// Always a write of its own: the services layer tells a line end from a
// control character of a host name by that.
void WriteLineEnd() { Svc().DosWrite(kStdOut, "\r\n", 2); }

void WriteRightJustified(const char* text, std::size_t width) {
  std::size_t n = std::strlen(text);
  char blanks[128];
  std::size_t pad = width > n ? width - n : 0;
  while (pad > 0) {
    std::size_t k = pad < sizeof blanks ? pad : sizeof blanks;
    std::memset(blanks, ' ', k);
    Svc().DosWrite(kStdOut, blanks, k);
    pad -= k;
  }
  WriteText(text);
}

void WriteMessage(const MessageText& m) { WriteText(m.text, MessageLength(m)); }

void VerboseWriteLine(MessageText m) {
  if (!g_settings.VerboseMode) return;
  WriteMessage(m);
  WriteLineEnd();
}

}  // namespace os2
