// Directory searches (find first, find next) of the current directory.
//
// Rules:
// - Only "*.*" is searched for; any other pattern finds nothing (2).
// - "." and ".." come first, as directories, in every directory but the
//   drive root; then the host's entries in its own order, without "." and
//   "..", names holding '\' or ':' (the drive's paths cannot carry them)
//   and names too long for the record; passing over one of these marks the
//   record (passed_unlisted), whatever the mask. A mount point below the start
//   (DirectoryChain) lists "." and ".." alone.
// - A name whose file has other names and got its attributes set shows the
//   byte kept for it (NameAttributes), not the inode's.
// - A directory is listed only when the mask has 10h; a hidden or system
//   entry only when the mask has that bit too. A link is a plain file entry
//   (archive), never read through.
// - Searches nest: each record keeps its own place, and a small pool of
//   readers (directory descriptors with a buffer) serves the running ones.
//   A search that lost its reader to a newer one, or whose directory was
//   left and entered again, goes on with a fresh reader, but only while its
//   directory is the current one; elsewhere it ends (18). It keeps its
//   place by what it has passed (inode and name of each entry), never by a
//   directory offset: on overlayfs, ramfs and the like an offset is an index
//   that shifts as entries are removed. The fresh reader reads the
//   directory from its start and passes over what the search has passed.
// - A directory that cannot be opened or read fails the search with the
//   host's error (EACCES 5, EMFILE 4, EIO 162, ...): never an empty
//   directory or "no more files". A read that fails part way does so once
//   the entries before it have been listed.
// - A search that reads attributes in the current directory and goes on past
//   its first read of the host's entries (a large directory) has their
//   lookups taken ahead by helper threads (lookup_ahead.h): a stream of its
//   own reads on from where the search's reader stands and hands the
//   entries over in the same order. What the search lists is the same as
//   with the walking thread alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "dos/services/directory_chain.h"
#include "dos/services/directory_entries.h"
#include "dos/services/listed_entry.h"
#include "dos/services/lookup_ahead.h"
#include "dos/services/name_attributes.h"
#include "dos/services/services.h"

namespace dos {

class SearchReaders {
 public:
  // How many descriptors the running searches hold at most.
  static constexpr std::size_t kReaders = 8;

  SearchReaders(DirectoryChain& chain, NameAttributes& names, LookupAhead& ahead)
      : chain_(chain), names_(names), ahead_(ahead) {}
  ~SearchReaders();
  SearchReaders(const SearchReaders&) = delete;
  SearchReaders& operator=(const SearchReaders&) = delete;

  // Both fill `listed` with the entry they list (see ListedEntry).
  Error FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail, SearchRecord& record,
                  ListedEntry& listed);
  Error FindNext(SearchRecord& record, ListedEntry& listed);

 private:
  static constexpr std::size_t kReadBuffer = 32 * 1024;
  // Entries taken between two hand-overs to the helpers.
  static constexpr unsigned kTopUpEvery = 256;
  // A directory stream that serves one search at a time: the one whose
  // record holds its ticket.
  struct Reader {
    int fd = -1;
    std::uint32_t ticket = 0;  // 0: free
    EntryBuffer entries{kReadBuffer};
    unsigned long last_used = 0;
    // How many of the search's passed entries (sorted) it passes over: those
    // the search had passed when this reader took it on.
    std::size_t skip = 0;
    unsigned reads = 0;  // host reads since it took the search on
  };
  // One entry a search has passed, by inode and a hash of its name.
  struct Passed {
    std::uint64_t inode;
    std::uint64_t name_hash;
    auto operator<=>(const Passed&) const = default;
  };

  // Null when the search cannot go on: `failed` says why (18 when its
  // directory is not the current one, else the failed open's error).
  Reader* ReaderFor(SearchRecord& record, Error& failed);
  // Ends the search: its reader is closed and free again.
  void Release(SearchRecord& record);
  // Lookups taken ahead for `record`'s search from where `reader` stands.
  void StartAhead(const Reader& reader, const SearchRecord& record);
  // Hands the helpers the next entries of the stream, as far as the window goes.
  void TopUpAhead();
  void EndAhead();

  DirectoryChain& chain_;  // lends the directory read (lent_modes.h)
  NameAttributes& names_;
  std::array<Reader, kReaders> readers_;
  // What each running search (by its ticket) has passed so far. A deque:
  // a million-entry directory's record grows without the copy (and the
  // peak of twice its size) that a vector's growth makes.
  std::unordered_map<std::uint32_t, std::deque<Passed>> passed_;
  std::uint32_t next_ticket_ = 1;
  unsigned long clock_ = 0;  // counts reader uses; the least recent one is taken over
  LookupAhead& ahead_;
  std::uint32_t ahead_ticket_ = 0;  // the search it serves (or was tried for)
  int ahead_fd_ = -1;
  EntryBuffer ahead_entries_{kReadBuffer};
  unsigned since_top_up_ = 0;
};

}  // namespace dos
