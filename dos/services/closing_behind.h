// Descriptors of removed entries, closed behind the walk by helper threads.
//
// What a directory or a file with data blocks held is freed when its last
// reference goes. With the name removed that is the removal itself, and on
// a file system that discards what it frees (ext4 mounted with discard),
// freeing takes many times longer than taking the name away. So the walk
// holds such an entry open while it removes it and hands the descriptor
// over: a helper closes it, the freeing of many entries overlaps, and the
// walking thread goes on at once. What the run shows stays the same, since
// the name is gone when the removal returns; only the space comes back a
// moment later, and always before the process ends.
//
// Rules:
// - A DescriptorCloser with no helpers or no room holds nothing: Holds()
//   is false, and a descriptor handed over is closed at once.
// - At most `room` descriptors wait at a time; when that many wait, a
//   descriptor handed over is closed at once by the thread that hands it.
// - The helpers start with the first descriptor handed over and block
//   every signal, so a break is still taken by the thread that runs the
//   walk.
// - Finish() returns once everything handed over is closed.
// - The layer has one for the process: StartClosingBehind gives it the
//   layer's thread count, and room for an eighth of the descriptor limit,
//   never more than 256 (ClosingRoom); the layer finishes it before the
//   process exits with its code. A child forked from the process closes
//   at once.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dos {

class DescriptorCloser {
 public:
  DescriptorCloser() = default;
  ~DescriptorCloser();
  DescriptorCloser(const DescriptorCloser&) = delete;
  DescriptorCloser& operator=(const DescriptorCloser&) = delete;

  // `helpers` threads close what waits, at most `room` descriptors of it.
  // Takes effect before the first Close only.
  void Configure(unsigned helpers, std::size_t room);
  bool Holds() const;
  std::size_t Room() const;
  void Close(int fd);
  void Finish();
  // In a child process the helpers are gone, and the lock may have been
  // held at the fork: from then on every descriptor is closed at once.
  void ForkedAway();

 private:
  void StartHelpers();
  void Helper();

  mutable std::mutex lock_;
  std::condition_variable work_;   // something waits, or the helpers are to end
  std::condition_variable empty_;  // nothing waits and no helper is closing
  std::deque<int> waiting_;
  std::vector<std::thread> helpers_;
  unsigned wanted_ = 0;
  std::atomic<std::size_t> room_{0};
  unsigned closing_ = 0;
  bool started_ = false;
  bool ending_ = false;
  std::atomic<bool> forked_{false};
};

// The room of the layer's closer: an eighth of the descriptor limit, at
// most 256, none without helpers (`threads` counts the walking thread).
std::size_t ClosingRoom(unsigned threads, rlim_t descriptor_limit);

// The layer's closer, for the process.
void StartClosingBehind(unsigned threads);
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

}  // namespace dos
