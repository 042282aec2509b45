// The in-memory tree that the walk models work on: the starting directory
// and everything below it, each directory's entries in the order in which
// the host lists them, with the attributes the editions read from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

enum class Kind { File, Dir, Link };

struct Entry {
  std::string name;  // "" for the starting directory
  Kind kind = Kind::File;
  bool read_only = false;
  bool hidden = false;
  bool system = false;
  std::uint32_t size = 0;  // a file's bytes; a link's, the length of its target
  std::string target;      // a link's target, as written
  std::string record;      // the user.DOSATTRIB text as it stands ("" none)
  unsigned mode = 0644;    // permission bits (not for links)
  int parent = -1;
  std::vector<int> children;  // a directory's entries, in the host's order
  bool gone = false;
  // Set by the walks as they go.
  int entered = 0;
  bool given_up = false;
  bool hidden_at_start = false;  // hidden or system before the run touched it
};

// Node 0 is the starting directory.
struct Tree {
  std::vector<Entry> nodes;

  // Adds an entry below `parent` (at the end of its listing) and gives its
  // index.
  int Add(int parent, Entry e);
  // "A/B" below the starting directory ("" for the start itself).
  std::string Rel(int node) const;
  // The entries still there in the form of harness::Snapshot: "A/" for a
  // directory, "A/F" for a file, "L->target" for a link, sorted.
  std::vector<std::string> Left() const;
  // The attributes of what is still there, one line each, sorted:
  // "A/F 0x20 644" (record, or "-" when none; permission bits in octal;
  // links have neither and are not listed).
  std::vector<std::string> LeftAttributes() const;
  bool Empty(int dir) const;  // no entry left in it
};

// Names that begin with "." are never entered by either edition (the DOS
// edition never touches them at all).
bool DotName(const std::string& name);
// A host name holding '\' or ':' cannot be written in the platform's paths:
// no search lists it.
bool Unlisted(const std::string& name);

// The attribute bits a record of text ("0x22") gives, 0 when none.
unsigned RecordBits(const std::string& record);

}  // namespace model
