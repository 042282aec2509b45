// The directory searches of the OS/2 layer: DosFindFirst, DosFindNext and
// DosFindClose over a table of 80 searches, handle n being slot n - 1.
//
// A search lists the directory that was current when it began, through a
// descriptor of its own, so it goes on there whatever directory is current
// later. Below the drive root it first gives "." and ".." (when the request
// asks for directories); then the host's entries that its selection returns
// (search_selection.h) in the listing's order (directory_listing.h). A name
// without wildcards is looked up, not searched for. The directory bit of
// what comes back is always set where it belongs; the hidden and system
// bits are given where they decide whether the entry is returned (a request
// that leaves out one of them), which costs an attribute record lookup.
// Each result, no-more-files included, says whether the search has passed
// over an entry for those bits or for a name the drive's paths cannot
// write (FindBuf::passed_over).
// A mount point below the start (current_directory.h) is never read: its
// search lists "." and ".." alone.
// A search of the current directory with wildcards that reads more than
// kAheadFrom entries has the lookups of its entries taken ahead by helper
// threads (lookup_ahead.h) in the order it returns them, for the deletes
// that follow it there (TakeLookedUp); a search that must return
// directories alone is followed by no delete and has none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/lookup_ahead.h"
#include "os2/services/current_directory.h"
#include "os2/services/directory_listing.h"
#include "os2/services/search_selection.h"
#include "os2/services/services.h"

namespace os2::linux_layer {

inline constexpr std::size_t kMaxSearches = 80;

class SearchTable {
 public:
  SearchTable() = default;
  ~SearchTable();
  SearchTable(const SearchTable&) = delete;
  SearchTable& operator=(const SearchTable&) = delete;

  // Reading the current directory needs the owner's read permission there
  // (lent_modes.h).
  Error First(CurrentDirectory& current, const char* pattern, std::uint16_t* handle,
              std::uint16_t request, FindBuf* buf);
  Error Next(const CurrentDirectory& current, std::uint16_t handle, FindBuf* buf);
  Error Close(std::uint16_t handle);

  // Up to `helpers` threads of `budget` look ahead (host/lookup_ahead.h).
  void UseHelpers(host::ThreadBudget& budget, unsigned helpers,
                  const host::DescriptorCloser* beside) {
    ahead_.SetHelpers(budget, helpers, beside);
  }
  // No descriptor was left (EMFILE): the lookups ahead end and give their
  // watch back, and the current directory what it holds
  // (CurrentDirectory::GiveBackHeld). True when that may have freed one.
  bool GiveBackHeld(CurrentDirectory& current);
  // The lookup of `name` in the current directory taken ahead, if there is
  // one that still holds (lookup_ahead.h).
  bool TakeLookedUp(const CurrentDirectory& current, const char* name, host::LookedUp& out);

  // Removes ahead of the walk what its searches `handles` lead it to next
  // (purge_ahead.h): the current directory's search of files first, then
  // the search of subdirectories of each directory above it, nearest
  // first. What went these searches no longer return. The lookups ahead
  // end first, and their helpers give their places to the removal.
  void PurgeAhead(const CurrentDirectory& current, const std::uint16_t* handles, std::size_t count,
                  host::ThreadBudget& budget);

 private:
  struct Search {
    bool used = false;
    int fd = -1;
    DirectoryIdentity directory;  // the directory searched
    Selection selection;
    int dots_left = 0;         // "." and ".." still to come
    bool passed_over = false;  // left out an entry for its bits or its name
    Listing listing;
    std::size_t served = 0;  // records of the listing read so far
    // By their places in the listing: records whose entries were removed
    // ahead of the walk, which the search passes over.
    std::vector<bool> gone;
  };

  // A directory of more entries than this has its lookups taken ahead.
  static constexpr std::size_t kAheadFrom = 512;
  // Entries returned between two hand-overs to the helpers.
  static constexpr unsigned kTopUpEvery = 256;

  Search* Find(std::uint16_t handle);
  // Hands the helpers the next entries of the lookahead's search.
  void TopUpAhead();
  void EndAhead();
  // The next entry that the search returns, with what it has passed over.
  Error NextMatch(const CurrentDirectory& current, Search& s, FindBuf* buf);
  Error NextEntry(const CurrentDirectory& current, Search& s, FindBuf* buf);

  std::array<Search, kMaxSearches> searches_;
  host::LookupAhead ahead_;
  std::uint16_t ahead_handle_ = 0;  // the search it serves
  std::size_t ahead_cursor_ = 0;    // the next entry of its listing to hand over
  unsigned since_top_up_ = 0;
};

}  // namespace os2::linux_layer
