#include "os2/services/directory_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os2/services/errors.h"

namespace os2::linux_layer {
namespace {

// One read of a directory.
constexpr std::size_t kSearchBuffer = 32768;
// The most a search holds of its directory's entries at once.
constexpr std::size_t kListingLimit = std::size_t{8} << 20;

}  // namespace

void Listing::Reset() {
  kept_.clear();
  pos_ = 0;
  read_len_ = read_pos_ = 0;
  eof_ = false;
  pending_ = kNoError;
  passed_over_ = false;
  whole_ = false;
  entries_read_ = 0;
  if (read_.size() < kSearchBuffer) read_.resize(kSearchBuffer);
}

void Listing::Keep(const char* name, unsigned char type) {
  const std::size_t n = std::strlen(name);
  const std::size_t need = kept_.size() + n + 2;
  if (kept_.capacity() < need)
    kept_.reserve(std::min(std::max(kept_.capacity() * 2, need), kListingLimit));
  kept_.insert(kept_.end(), name, name + n + 1);
  kept_.push_back(static_cast<char>(type));
}

void Listing::Read(int fd, const Selection& selection) {
  Reset();
  std::size_t entries = 0;
  for (;;) {
    // What a read keeps takes less room than its records did, so a read is
    // made only while the room for all of it is left; past that, Next
    // reads on from where this stopped.
    if (kept_.size() + kSearchBuffer > kListingLimit) return;
    const ssize_t n = getdents64(fd, read_.data(), kSearchBuffer);
    if (n < 0) {
      pending_ = ErrorFromErrno(errno);
      return;
    }
    if (n == 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* d = reinterpret_cast<const dirent64*>(read_.data() + at);
      ++entries;
      if (Unwritable(d->d_name)) passed_over_ = true;
      if (Listed(selection, d->d_name, d->d_type)) Keep(d->d_name, d->d_type);
      at += d->d_reclen;
    }
  }
  eof_ = true;
  whole_ = true;
  entries_read_ = entries;
}

const char* Listing::Held(std::size_t& cursor) const {
  if (!whole_ || cursor >= kept_.size()) return nullptr;
  // The cursor is a place in the kept entries.
  const char* name = kept_.data() + cursor;
  cursor += std::strlen(name) + 2;
  return name;
}

void Listing::HoldNone() {
  Reset();
  eof_ = true;
}

bool Listing::HoldOne(const char* name, bool is_directory) {
  HoldNone();
  if (std::strlen(name) + 2 > kSearchBuffer) return false;
  Keep(name, is_directory ? DT_DIR : DT_REG);
  return true;
}

const ListedEntry* Listing::Next(int fd, Error& rc) {
  if (pos_ < kept_.size()) {
    entry_.d_name = kept_.data() + pos_;
    pos_ += std::strlen(entry_.d_name) + 1;
    entry_.d_type = static_cast<unsigned char>(kept_[pos_++]);
    return &entry_;
  }
  if (read_pos_ >= read_len_) {
    if (pending_ != kNoError) {
      rc = pending_;
      pending_ = kNoError;
      return nullptr;
    }
    if (eof_) {
      rc = kErrorNoMoreFiles;
      return nullptr;
    }
    const ssize_t n = getdents64(fd, read_.data(), kSearchBuffer);
    if (n <= 0) {
      if (n == 0) eof_ = true;
      rc = n == 0 ? kErrorNoMoreFiles : ErrorFromErrno(errno);
      return nullptr;
    }
    read_len_ = static_cast<std::size_t>(n);
    read_pos_ = 0;
  }
  const auto* d = reinterpret_cast<const dirent64*>(read_.data() + read_pos_);
  read_pos_ += d->d_reclen;
  entry_.d_name = d->d_name;
  entry_.d_type = d->d_type;
  return &entry_;
}

void Listing::Release() {
  if (kept_.capacity() > kSearchBuffer) std::vector<char>().swap(kept_);
}

}  // namespace os2::linux_layer
