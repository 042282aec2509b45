// A file written whole or not at all (the configuration file of -w): its
// bytes go to a new file beside the name, under a temporary name, and only
// once all of them are on the disk does that file take the name's place.
//
// Rules:
// - The temporary file is made anew (O_EXCL, never through a link), mode
//   0666 less the umask, without an attribute record: a file with normal
//   attributes, whatever the old one had.
// - Finish flushes it (fsync), closes it and renames it over the name. A
//   write, flush, close or rename that fails removes the temporary file
//   instead, and the name keeps what it had (or stays free): never a short
//   file in its place.
// - A run that ends before Finish (the break, an exit) removes the
//   temporary file too: DiscardUnfinishedWrite runs on both ways out.
// - One such file at a time per process.
#pragma once

#include <cstddef>

#include "dos/services/services.h"

namespace dos {

// Begins the file that is to take the place of `leaf` in the directory
// `dir_fd` (which is duplicated, not kept): `handle` is the temporary
// file's, opened for writing. 4 when one is begun already.
Error BeginWholeFile(int dir_fd, const char* leaf, int& handle);
// Whether `handle` is the file begun and not yet finished.
bool IsWholeFile(int handle);
// All of `count` bytes or an error (101 when the disk takes fewer); a
// failure is kept, and Finish then puts nothing in place.
Error WriteWholeFile(const char* data, std::size_t count);
// Puts the file in place of its name, or removes it after any failure
// (and returns the failure).
Error FinishWholeFile();
// Removes the temporary file of a file begun and not finished. Only
// async-signal-safe calls: the break handler runs it.
void DiscardUnfinishedWrite();

}  // namespace dos
