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
  len_ = pos_ = 0;
  eof_ = false;
  pending_ = kNoError;
  passed_over_ = false;
  whole_ = false;
  entries_read_ = 0;
  if (buf_.size() < kSearchBuffer) buf_.resize(kSearchBuffer);
}

void Listing::Read(int fd, const Selection& selection) {
  Reset();
  std::size_t entries = 0;
  for (;;) {
    // Room for a few records at least; a small directory fits in the room
    // of one plain read.
    if (buf_.size() - len_ < kSearchBuffer / 8) {
      if (buf_.size() >= kListingLimit) return;
      buf_.resize(std::min(buf_.size() * 2, kListingLimit));
    }
    ssize_t n = getdents64(fd, buf_.data() + len_, buf_.size() - len_);
    if (n < 0) {
      pending_ = ErrorFromErrno(errno);
      return;
    }
    if (n == 0) break;
    // Keep the records that may be returned, each moved down after the last
    // one kept.
    const std::size_t end = len_ + static_cast<std::size_t>(n);
    for (std::size_t at = len_; at < end;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf_.data() + at);
      const std::size_t reclen = d->d_reclen;
      ++entries;
      if (Unwritable(d->d_name)) passed_over_ = true;
      if (Listed(selection, d->d_name, d->d_type)) {
        if (len_ != at) std::memmove(buf_.data() + len_, d, reclen);
        len_ += reclen;
      }
      at += reclen;
    }
  }
  eof_ = true;
  whole_ = true;
  entries_read_ = entries;
}

const dirent64* Listing::Held(std::size_t& cursor) const {
  if (!whole_) return nullptr;
  // The cursor is a place in the buffer.
  if (cursor >= len_) return nullptr;
  const auto* d = reinterpret_cast<const dirent64*>(buf_.data() + cursor);
  cursor += d->d_reclen;
  return d;
}

void Listing::HoldNone() {
  Reset();
  eof_ = true;
}

bool Listing::HoldOne(const char* name, bool is_directory) {
  HoldNone();
  auto* d = reinterpret_cast<dirent64*>(buf_.data());
  const std::size_t n = std::strlen(name);
  const std::size_t reclen = (offsetof(dirent64, d_name) + n + 1 + 7) & ~std::size_t{7};
  if (reclen > kSearchBuffer) return false;
  d->d_reclen = static_cast<unsigned short>(reclen);
  d->d_type = is_directory ? DT_DIR : DT_REG;
  std::memcpy(d->d_name, name, n + 1);
  len_ = reclen;
  return true;
}

const dirent64* Listing::Next(int fd, Error& rc) {
  if (pos_ >= len_) {
    if (pending_ != kNoError) {
      rc = pending_;
      pending_ = kNoError;
      return nullptr;
    }
    if (eof_) {
      rc = kErrorNoMoreFiles;
      return nullptr;
    }
    ssize_t n = getdents64(fd, buf_.data(), kSearchBuffer);
    if (n <= 0) {
      if (n == 0) eof_ = true;
      rc = n == 0 ? kErrorNoMoreFiles : ErrorFromErrno(errno);
      return nullptr;
    }
    len_ = static_cast<std::size_t>(n);
    pos_ = 0;
  }
  const auto* d = reinterpret_cast<const dirent64*>(buf_.data() + pos_);
  pos_ += d->d_reclen;
  return d;
}

void Listing::Release() {
  if (buf_.size() > kSearchBuffer) std::vector<char>().swap(buf_);
}

}  // namespace os2::linux_layer
