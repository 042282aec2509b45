#include "dos/services/directory_entries.h"

#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace dos {

void EntryBuffer::Restart() {
  length_ = at_ = 0;
  at_end_ = false;
  read_error_ = 0;
}

bool EntryBuffer::Refill(int fd) {
  if (at_end_) return false;
  if (!data_) data_ = std::make_unique<char[]>(capacity_);
  length_ = at_ = 0;
  const ssize_t n = ::getdents64(fd, data_.get(), capacity_);
  if (n <= 0) {
    read_error_ = n < 0 ? errno : 0;
    at_end_ = true;
    return false;
  }
  length_ = static_cast<std::size_t>(n);
  return true;
}

bool EntryBuffer::Take(DirectoryEntry& entry) {
  if (at_ >= length_) return false;
  // The fixed part is copied out: the records are packed by the host, and
  // only its own alignment holds for them.
  struct dirent64 head;
  std::memcpy(&head, data_.get() + at_, offsetof(struct dirent64, d_name));
  entry.name = data_.get() + at_ + offsetof(struct dirent64, d_name);
  entry.inode = head.d_ino;
  entry.next_position = static_cast<std::uint64_t>(head.d_off);
  entry.type = head.d_type;
  at_ += head.d_reclen;
  return true;
}

}  // namespace dos
