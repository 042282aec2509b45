// A search's listing of its directory: the names and types of the entries
// (read with getdents64) that the search may return.
//
// A new search reads its directory whole, keeping only the entries that
// its selection may return, each as its name and its type alone (none of
// the record's inode, offset or padding), in a buffer that starts at the
// room of one plain read (so a small directory costs one read) and grows
// up to 8 MiB: a directory of a million short names is held whole. Every
// listing comes in the host's order, whatever the directory's size: what a
// search lists, and so which files go before a stop, is what the host's
// own order says. A directory too large to hold is served as far as it was
// read, then read on piece by piece. A read that fails is reported once
// what came before it has been served.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <vector>

#include "os2/services/search_selection.h"
#include "os2/services/services.h"

namespace os2::linux_layer {

// One entry of a listing, its fields named as a directory record's.
struct ListedEntry {
  const char* d_name = nullptr;
  unsigned char d_type = DT_UNKNOWN;
};

class Listing {
 public:
  // Reads directory `fd` from its start for `selection`.
  void Read(int fd, const Selection& selection);
  // A listing of the one entry `name` (no directory read); false when the
  // name does not fit a record.
  bool HoldOne(const char* name, bool is_directory);
  // A listing of nothing (no directory read).
  void HoldNone();
  // The next entry; null at the end (18) or when a read fails (`rc` says
  // which). The entry and its name stay valid until the next call.
  const ListedEntry* Next(int fd, Error& rc);
  // Empties the listing; what a large directory took is given back, the
  // room of one plain read is kept for the next search.
  void Release();
  // Whether the reading of the directory has left out a name that the
  // drive's paths cannot write (search_selection.h).
  bool passed_over() const { return passed_over_; }
  // Whether Read held the whole directory, and how many entries it read.
  // A listing held whole stays as it is until Release.
  bool Whole() const { return whole_; }
  std::size_t EntriesRead() const { return entries_read_; }
  // Of a listing held whole: the name of the entry at `cursor` (from 0 on)
  // in the order Next serves them, `cursor` moved past it; null after the
  // last.
  const char* Held(std::size_t& cursor) const;

 private:
  void Reset();
  // Keeps the entry `name` of type `type` after those kept.
  void Keep(const char* name, unsigned char type);

  // The entries kept, each its name, a NUL and its type byte.
  std::vector<char> kept_;
  std::size_t pos_ = 0;  // the next kept entry Next serves
  // The directory records of a read past what was kept.
  std::vector<char> read_;
  std::size_t read_len_ = 0;
  std::size_t read_pos_ = 0;
  ListedEntry entry_;  // what Next returned last
  bool eof_ = false;
  Error pending_ = kNoError;  // a failed read, reported after what came before
  bool passed_over_ = false;
  bool whole_ = false;
  std::size_t entries_read_ = 0;
};

}  // namespace os2::linux_layer
