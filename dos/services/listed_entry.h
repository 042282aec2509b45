// What the last step of a search told about the entry it listed, kept for
// a delete of that very entry right after.
#pragma once

#include <cstdint>

#include "dos/services/services.h"

namespace dos {

// The walk deletes each file right after the search listed it. Such a
// delete trusts the attributes the search has just read instead of reading
// them again, under these rules:
// - `valid` only when the entry was listed by a search of the current
//   directory whose kind reads attributes (not SearchDetail::Sizes, whose
//   attribute byte lacks the read-only bit), and the name was taken from
//   that very step: "." and ".." leave it unset.
// - Starting a search, changing directory, setting attributes and the
//   wildcard delete unset it; so does every delete whose path resolves,
//   whatever its outcome. The end of a search (no more entries), removing a
//   directory and the configuration file's calls leave it as it was.
// - The delete uses it only for a name that lies in the current directory
//   and equals `name` exactly.
struct ListedEntry {
  bool valid = false;
  std::uint8_t attribute = 0;
  // Its removal frees data blocks (closing_behind.h).
  bool frees = false;
  // As long as a search record's name: a search lists no longer name, so
  // the copy always fits.
  char name[sizeof SearchRecord::name] = {};
};

}  // namespace dos
