// Descriptors of removed entries, closed behind the walk by helper threads.
//
// What a directory or a file with data blocks held is freed when its last
// reference goes. With the name removed that is the removal itself, and on
// a file system that discards what it frees (ext4 mounted with discard),
// freeing takes many times longer than taking the name away. So the walk
// holds such an entry open while it removes it and hands the descriptor
// here: a helper closes it, the freeing of many entries overlaps, and the
// walking thread goes on at once. What the run shows stays the same, since
// the name is gone when the removal returns; only the space comes back a
// moment later, and always before the process ends.
//
// Rules:
// - Without helpers (StartClosingBehind with fewer than two threads, or
//   never called) nothing is held: ClosingBehind() is false, and a
//   descriptor handed over is closed at once.
// - At most ClosingBehindRoom() descriptors wait at a time, an eighth of
//   the descriptor limit and never more than 256; when that many wait, a
//   descriptor handed over is closed at once by the thread that hands it.
// - The helpers start with the first descriptor handed over and block
//   every signal, so a break is still taken by the thread that runs the
//   walk.
// - FinishClosingBehind() closes what waits and returns when all of it is
//   closed; the layer calls it before the process exits with its code.
#pragma once

#include <sys/stat.h>

#include <cstddef>

namespace os2::linux_layer {

// `threads`: the layer's thread count; that many helpers close behind.
void StartClosingBehind(unsigned threads);
// Whether entries are worth holding open across their removal.
bool ClosingBehind();
void CloseBehind(int fd);
void FinishClosingBehind();
// The most descriptors that may wait: the layer leaves room for them.
std::size_t ClosingBehindRoom();

// Whether removing the entry `st` describes frees data blocks: a regular
// file with this one name and blocks of its own.
bool FreesBlocks(const struct stat& st);
// unlinkat(dir_fd, name, 0), the host's result and errno. When `frees`
// and closing behind, the file is held by an O_PATH descriptor across the
// removal and closed behind.
int UnlinkClosingBehind(int dir_fd, const char* name, bool frees);

}  // namespace os2::linux_layer
