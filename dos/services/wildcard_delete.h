// The wildcard delete through a file control block ("?????????.???" in the
// current directory), which turbo mode uses for a directory's files.
//
// Rules:
// - Only an unopened block (drive byte 0) whose name and extension are all
//   '?' is served; anything else deletes nothing (FFh).
// - It deletes the ordinary files: a write bit in the mode and no
//   read-only, hidden or system bit in the record. Links are deleted as
//   links. Directories, names beginning with "." and names holding '\' or
//   ':' stay. A name with a byte kept for it (NameAttributes) is ordinary
//   by that byte alone. At a mount point below the start it deletes nothing.
// - It shows nothing per file, so it takes the files in the order of their
//   inode numbers rather than the directory's: in a large directory that
//   spares the disk a jump to another part of its inode table at every
//   file. The entries are read in batches of about kBatch, so the memory
//   stays bounded whatever the directory's size.
// - A large batch may be shared among threads (ShareAmong): each takes one
//   run of the inode order, in the same working directory. Only while no
//   name has a byte kept for it, since those are kept by one thread alone.
// - A large batch deleted on one thread has its lookups taken ahead by
//   helper threads (lookup_ahead.h) in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/services/directory_chain.h"
#include "dos/services/directory_entries.h"
#include "dos/services/name_attributes.h"
#include "dos/services/services.h"
#include "host/closing_behind.h"
#include "host/lookup_ahead.h"
#include "host/threads.h"

namespace dos {

class WildcardDelete {
 public:
  // 00h when some file was deleted, FFh when none.
  std::uint8_t Run(const Fcb& fcb, DirectoryChain& chain, NameAttributes& linked,
                   host::LookupAhead& ahead);
  // At most `threads` threads for one batch; 1 at first.
  void ShareAmong(unsigned threads) { threads_ = threads ? threads : 1; }

 private:
  static constexpr std::size_t kBuffer = 64 * 1024;
  // Entries sorted and deleted at a time; a batch ends with the host read
  // that fills it, so it may hold one buffer's entries more.
  static constexpr std::size_t kBatch = 100000;
  // A batch of more files than this has its lookups taken ahead.
  static constexpr std::size_t kAheadFrom = 512;

  // A file that the delete will look at: its inode number, and where its
  // name starts in names_. An offset, not a pointer: names_ moves as it
  // grows. A batch's names stay far below 4 GiB, so 32 bits hold it.
  struct Candidate {
    std::uint64_t inode;
    std::uint32_t name_at;
    unsigned char type;
  };

  void Collect(int dir_fd);
  // Hands the helpers the batch's files from `next` on, as far as the
  // window goes; returns where it stopped.
  std::size_t HandOver(host::LookupAhead& ahead, std::size_t next);
  // Deletes the batch's ordinary files; how many. Shared among threads, or
  // on this one in order with its lookups taken ahead.
  unsigned long DeleteBatch(int dir_fd, DirectoryId dir, NameAttributes& linked,
                            host::LookupAhead& ahead);
  unsigned long DeleteInOrder(int dir_fd, DirectoryId dir, NameAttributes& linked,
                              host::LookupAhead& ahead);

  // A batch is shared only when each thread gets at least this many files.
  static constexpr std::size_t kShare = 2048;
  unsigned threads_ = 1;
  // The chain's, for the present Run.
  host::ThreadBudget* budget_ = nullptr;
  host::DescriptorCloser* closer_ = nullptr;

  EntryBuffer buffer_{kBuffer};
  std::vector<Candidate> candidates_;
  std::vector<char> names_;  // the batch's names, each ended by a NUL
};

}  // namespace dos
