// A file written whole or not at all (the DOS configuration file, the OS/2
// error file): its bytes go to a new file beside the name, under a
// temporary name, and only once all of them are on the disk does that file
// take the name's place.
//
// Rules:
// - The temporary file is made anew (O_EXCL, never through a link), mode
//   0666 less the umask, without an attribute record: a file with normal
//   attributes, whatever the old one had. Its name begins with ".", which
//   neither walk touches should it ever be left.
// - Finish flushes it (fsync), closes it and renames it over the name. A
//   write, flush, close or rename that fails removes the temporary file
//   instead, and the name keeps what it had (or stays free): never a short
//   file in its place.
// - A run that ends before Finish (an exit, a failure ending, a signal)
//   removes the temporary file too: Begin registers
//   DiscardUnfinishedWrite with the run's end (end_of_run.h).
// - One such file at a time per process.
// - Failures are the host's errno; each layer gives them its own numbers.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Begins the file that is to take the place of `name` in the directory
// `dir_fd` (which is duplicated, not kept): `fd` is the temporary file's,
// opened for writing. 0 or errno; EMFILE when one is begun already.
int BeginWholeFile(int dir_fd, const char* name, int& fd);
// Whether `fd` is the file begun and not yet finished.
bool IsWholeFile(int fd);
// All of `count` bytes, or errno (ENOSPC when the disk takes none of a
// write); a failure is kept, and Finish then puts nothing in place.
int WriteWholeFile(const char* data, std::size_t count);
// Puts the file in place of its name, or removes it after any failure (and
// returns the failure; EACCES when the name has become a directory or a
// file with other names meanwhile).
int FinishWholeFile();
// `text` written whole to the host path `path` (absolute): 0 or errno,
// ENOTDIR when its directory cannot be opened.
int WriteFileWhole(const std::string& path, const std::string& text);
// Removes the file begun and forgets it, on the thread that began it.
void DropWholeFile();
// Removes the temporary file of a file begun and not finished. Only
// async-signal-safe calls: a signal's ending runs it.
void DiscardUnfinishedWrite();

}  // namespace host
