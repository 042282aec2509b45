// What a directory search asks for, and which entries it returns.
//
// A pattern's '*' matches any run of characters, '?' any one; "*.*" and "*"
// match every name. Plain entries always match; hidden, system and
// directory entries only when their bit is in the request's low byte. Of
// the "must have" bits of its high byte only the directory bit is looked
// at: a search for directories then passes over what the listing already
// shows to be something else, reading no attribute record of it.
#pragma once

#include <cstdint>
#include <string>

namespace os2::linux_layer {

struct Selection {
  std::uint8_t attribute = 0;  // the request's low byte
  std::uint8_t must_have = 0;  // its high byte
  std::string pattern;
  bool all = true;  // the pattern matches every name
};

Selection MakeSelection(const char* pattern, std::uint16_t request);

bool HasWildcard(const char* pattern);
bool Matches(const char* pattern, const char* name);

// A name holding '\' or ':', which the drive's paths cannot write: no
// search lists it, so it stays, and so does its directory.
bool Unwritable(const char* name);

// Whether the entry `name` of kind `type` (a dirent d_type; DT_UNKNOWN: not
// known yet) can be one that the search returns, by what the directory
// listing tells. "." and ".." are not listed (the search makes its own), nor
// names holding '\' or ':', which the drive's paths cannot write.
bool Listed(const Selection& selection, const char* name, unsigned char type);

}  // namespace os2::linux_layer
