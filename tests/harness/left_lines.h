// What the programs write on standard error, after a failure ending, for
// the entries that stay because an operation on them failed, and how the
// report of what is left (PURGDIR_REPORT) writes a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Host text as the programs show it: each control character (0 to 31,
// 127, and U+0080 to U+009F in UTF-8) as '?'.
std::string ShownText(std::string_view text);

struct FailedLine {
  std::string host_path;
  std::string reason;  // "Operation not permitted (5)", "read-only"
};

// One line per entry for the first ten, then "N more entries left
// behind" when there are more, each prefixed "PROGRAM: " and ended by LF.
std::string CannotRemoveLines(const std::string& program, const std::vector<FailedLine>& failed);

// The host's text for `host_errno` and the number in parentheses.
std::string HostReason(int host_errno, int number);

// A path of the report: '%', control characters and DEL as %XX.
std::string ReportPath(std::string_view path);

}  // namespace harness
