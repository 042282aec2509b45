/*
 * Turns host strings into the text of error lines and reports: removal lines pass each path
 * through ShownText, but not the reason, while ReportPath escapes bytes by itself.
 */
#include "left_lines.h"

#include <cstdio>
#include <cstring>

namespace harness {

std::string ShownText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0085 is the bytes C2 85, so both give one '?'; a C2 ending the text is copied.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else {
      out += c < 32 || c == 127 ? '?' : text[i];
    }
  }
  return out;
}

std::string CannotRemoveLines(const std::string& program, const std::vector<FailedLine>& failed) {
  std::string out;
  for (std::size_t i = 0; i < failed.size() && i < 10; ++i)
    out += program + ": cannot remove '" + ShownText(failed[i].host_path) +
           "': " + failed[i].reason + "\n";
  // Twelve failures give ten lines, then "2 more".
  if (failed.size() > 10)
    out += program + ": " + std::to_string(failed.size() - 10) + " more entries left behind\n";
  return out;
}

// The numbers may differ: EPERM with 5 gives "Operation not permitted (5)".
std::string HostReason(int host_errno, int number) {
  return std::string(std::strerror(host_errno)) + " (" + std::to_string(number) + ")";
}

std::string ReportPath(std::string_view path) {
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Escaping '%' too keeps a literal "%09" ("%2509") distinct from a TAB ("%09").
    if (c < 32 || c == 127 || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace harness
