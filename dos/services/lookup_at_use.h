// A lookup taken ahead (lookup_ahead.h), made good at the moment of its
// use.
//
// The directory's watch hears of what is done through this directory's
// names, and of nothing done through a name elsewhere: a hard link made
// from another directory, and whatever is then changed through that name
// (mode, attribute record, size), reaches the inode without a word to the
// watch. So the entry is looked at once more where its lookup is used (one
// lstat, of an inode the helper has just brought in): the stat used is
// today's, link count and size included. The attribute record taken ahead
// stands only while the inode is as it was (same identity, mode, link
// count, size and change time) and had this one name then and has it now;
// else it is read again here.
#pragma once

#include "dos/services/lookup_ahead.h"

namespace dos {

// Makes `looked`, the lookup of entry `name` of directory `dir_fd` taken
// ahead, what a lookup now would give. False when the entry cannot be
// looked at now: the caller then looks it up itself, as with no lookup.
// `in_current_directory`: `dir_fd` is the process's working directory.
bool ConfirmAtUse(int dir_fd, const char* name, bool in_current_directory, LookedUp& looked);

}  // namespace dos
