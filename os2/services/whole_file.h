// A file written whole or not at all (ERRORINF.$$$): DosOpen makes a new
// file beside the name, under a temporary name; DosClose puts it in the
// name's place only once all of it is on the disk.
//
// Rules:
// - The temporary file is made anew (O_EXCL, never through a link), mode
//   0666 less the umask.
// - Finish flushes it (fsync), closes it and renames it over the name. A
//   write, flush, close or rename that fails removes the temporary file
//   instead, and the name keeps what it had (or stays free): never a short
//   file in its place.
// - A run that ends before DosClose (the break, DosExit) removes the
//   temporary file too: DiscardUnfinishedWrite runs on both ways out.
// - One such file at a time per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os2/services/services.h"

namespace os2::linux_layer {

// Begins the file that is to take the place of `name` in the directory
// `directory` (duplicated, not kept); `handle` is the temporary file's.
// 4 when one is begun already or its descriptor has no 16-bit handle.
Error BeginWholeFile(int directory, const char* name, std::uint16_t* handle);
// Whether `handle` is the file begun and not yet finished.
bool IsWholeFile(std::uint16_t handle);
// All of `length` bytes or an error (112 when the disk is full); a failure
// is kept, and Finish then puts nothing in place.
Error WriteWholeFile(const char* text, std::size_t length);
// Puts the file in place of its name, or removes it after any failure
// (and returns the failure).
Error FinishWholeFile();
// Removes the temporary file of a file begun and not finished. Only
// async-signal-safe calls: the break handler runs it.
void DiscardUnfinishedWrite();

}  // namespace os2::linux_layer
