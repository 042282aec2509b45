// The removal ahead of the walk: what the walk would remove next, removed
// on the run's threads while it writes nothing of what it does.
//
// The walk goes on from where it stands in a fixed order: the files that
// the search of the current directory has still to return, then that
// directory's removal; then, in each directory above it (nearest first),
// the subdirectories its search has still to return (each walked whole:
// its subdirectories in their order, then its files, then its removal),
// then that directory's own files and its removal. Of its entries it
// enters only subdirectories whose names do not begin with a dot, that the
// drive's paths can write and that have no system attribute; a
// subdirectory whose path below the drive root would not fit in 63
// characters, or that lies on another mount, it leaves as it is. Each
// such entry stays, and so does its directory: that is no failure.
//
// Rules:
// - First a survey, which reads and changes nothing: each part of what
//   comes next is looked at on a thread of the run, and the first entry in
//   the walk's order that could end the run is found: a file that will not
//   go (a read-only, hidden or system attribute, or no write bit; an
//   immutable or append-only file; a file mounted on its name; another
//   user's file in a sticky directory of another user), a directory whose entries the user may not
//   remove, or one that cannot be read or looked at as it is (the survey
//   lends no mode). What comes after that entry is not touched.
// - Then the removal of what comes before it: the files of the current
//   directory and the subdirectories the survey found removable whole
//   (nothing in them stays); of the others, the parts that are. The
//   subdirectories that go whole go in the order of their inodes (what
//   they free then lies close together), since no order shows.
// - Every entry is looked at again right before it goes, with the same
//   rules: what has changed since the survey stays for the walk, which
//   then meets it in its place. Nothing is entered through a symbolic link
//   or across a mount; a directory goes only while it is the one emptied.
// - Nothing that fails here is a failure of the run: an entry that does
//   not go is left for the walk, which does with it what it does without
//   the removal ahead. After a removal that fails, the threads stop at
//   their next entry.
// - No lent mode, no failure note, no output: a run with the removal ahead
//   ends, writes and reports as one without. The process holds no more
//   threads than the budget (host/threads.h); with one thread nothing is
//   removed ahead.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/closing_behind.h"
#include "host/threads.h"
#include "os2/services/current_directory.h"

namespace os2::linux_layer {

// One directory of the walk's chain, as the searches there show it.
struct ChainDirectory {
  int fd = -1;                  // the directory, readable
  std::size_t path_length = 0;  // of its path below the drive root
  // The entries its search has still to return, in that order: files
  // (the current directory's search) or subdirectories (the others'). The
  // names stay valid during the removal ahead.
  std::vector<const char*> names;
  // The search holds the rest of the directory: nothing else comes from it.
  bool whole = true;
  // Out: which of `names` the removal ahead took (1), each written by the
  // thread that took it.
  std::vector<std::uint8_t> removed;
};

// `chain`: the current directory first (its search of files), then each
// directory above it, nearest first, the starting directory last. Removes
// ahead on up to the threads the budget has free, the calling one
// included; `current` tells which mount the drive is on. Removed files
// that free blocks are closed behind by `closer` (host/closing_behind.h).
void PurgeAhead(std::vector<ChainDirectory>& chain, const CurrentDirectory& current,
                host::ThreadBudget& budget, host::DescriptorCloser* closer);

}  // namespace os2::linux_layer
