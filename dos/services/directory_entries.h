// A directory's entries as glibc's getdents64() hands them over: a buffer
// of records at a time, taken apart one entry after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dos {

struct DirectoryEntry {
  // Points into the buffer: valid until its next Refill.
  const char* name = nullptr;
  std::uint64_t inode = 0;
  std::uint64_t next_position = 0;  // the directory offset after this entry
  unsigned char type = 0;           // DT_* of <dirent.h>; DT_UNKNOWN when the host gives none
};

class EntryBuffer {
 public:
  // The buffer is allocated on the first Refill.
  explicit EntryBuffer(std::size_t capacity) : capacity_(capacity) {}

  // Forgets what is buffered and the end: reading starts again at the
  // descriptor's present offset.
  void Restart();
  // Reads the next records from `fd` in place of the buffered ones. False at
  // the end of the directory or on a failed read, and from then on.
  bool Refill(int fd);
  // The errno of the read that failed; 0 at a plain end.
  int ReadError() const { return read_error_; }
  // The next buffered entry; false when the buffer is used up.
  bool Take(DirectoryEntry& entry);
  bool AtEnd() const { return at_end_; }
  // How much the last read filled, of how much room.
  std::size_t Filled() const { return length_; }
  std::size_t Capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  std::size_t at_ = 0;
  bool at_end_ = false;
  int read_error_ = 0;
};

}  // namespace dos
