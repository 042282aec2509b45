/*
 * Splits a search request into attribute bytes and a pattern once, then tests each listed entry's
 * name and type against them.
 */
#include "os2/services/search_selection.h"

#include <dirent.h>

#include <cstring>

#include "os2/services/services.h"

namespace os2::linux_layer {

Selection MakeSelection(const char* pattern, std::uint16_t request) {
  Selection s;
  s.attribute = static_cast<std::uint8_t>(request & 0xFF);
  s.must_have = static_cast<std::uint8_t>(request >> 8);
  s.pattern = pattern;
  // Matches treats '.' as an ordinary character, so without this case "*.*" would miss a name such
  // as README.
  s.all = s.pattern == "*" || s.pattern == "*.*";
  return s;
}

bool HasWildcard(const char* pattern) { return std::strpbrk(pattern, "*?") != nullptr; }

bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || (*pattern != '*' && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      // Lets the last '*' take one more character and tries again: "*ab" on "aab" fails at the
      // second 'a', resumes there and matches.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool Unwritable(const char* name) {
  return std::strchr(name, '\\') != nullptr || std::strchr(name, ':') != nullptr;
}

bool Listed(const Selection& s, const char* name, unsigned char type) {
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return false;
  if (Unwritable(name)) return false;
  if (type == DT_DIR && !(s.attribute & kAttrDirectory)) return false;
  // DT_UNKNOWN passes both type tests, so the caller must find the type and ask again.
  if (type != DT_DIR && type != DT_UNKNOWN && (s.must_have & kAttrDirectory)) return false;
  return s.all || Matches(s.pattern.c_str(), name);
}

}  // namespace os2::linux_layer
