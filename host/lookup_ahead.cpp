#include "host/lookup_ahead.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "host/attribute_record.h"

namespace host {
namespace {

// What a helper claims at a time.
constexpr std::size_t kClaim = 4;

// Changes that make a lookup of a name in the directory stale. Removals are
// left out: a name gone since its lookup is found gone when it is acted on.
constexpr std::uint32_t kWatched = IN_ATTRIB | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

std::uint64_t NameHash(const char* name) { return std::hash<std::string_view>{}(name); }

// File systems on which a change made by another host (or a FUSE server)
// raises no event here.
bool Watchable(int dir_fd) {
  struct statfs fs;
  if (::fstatfs(dir_fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x65735546UL:  // FUSE
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x47504653UL:  // GPFS
    case 0x0BD00BD0UL:  // Lustre
      return false;
    default: return true;
  }
}

// lstat and the attribute record of `name` in `dir_fd`, as the walking
// thread reads them (the record only where it can be: never of a link).
// `in_directory`: the helper stands in the directory, so the record is read
// by the name alone; else through the descriptor's /proc name.
bool LookUp(int dir_fd, bool in_directory, const char* name, LookedUp& out) {
  if (::fstatat(dir_fd, name, &out.st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out.record =
      S_ISLNK(out.st.st_mode) ? std::nullopt : ReadAttributeRecord(dir_fd, name, in_directory);
  return true;
}

}  // namespace

LookupAhead::~LookupAhead() {
  End();
  EndHelpers();
  if (watch_fd_ >= 0) ::close(watch_fd_);
}

void LookupAhead::SetHelpers(ThreadBudget& budget, unsigned helpers,
                             const DescriptorCloser* beside) {
  budget_ = &budget;
  beside_ = beside;
  helpers_wanted_ = helpers;
}

void LookupAhead::EndHelpers() {
  End();
  if (helpers_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  helpers_.clear();  // each is joined and gives its place back
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
}

bool LookupAhead::Begin(int dir_fd) {
  End();
  if (helpers_wanted_ == 0 || dir_fd < 0 || !Watchable(dir_fd)) return false;
  if (watch_fd_ < 0) {
    watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ < 0) {
      helpers_wanted_ = 0;  // no watch, no lookups ahead for the rest of the run
      return false;
    }
  }
  // The watch comes first: every change after it is seen.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  watch_ = ::inotify_add_watch(watch_fd_, self.c_str(), kWatched);
  if (watch_ < 0) return false;
  if (slots_.empty()) slots_.resize(kWindow);
  // The budget's places, as many as it has now beside the closer's share
  // (the files looked up are deleted, and their blocks freed behind); a
  // thread the host refuses is one helper fewer.
  while (helpers_.size() < helpers_wanted_ && (!beside_ || beside_->PlacesBeside(*budget_) > 0)) {
    Thread t = host::Start(*budget_, [this] { Helper(); });
    if (!t.Running()) break;
    helpers_.push_back(std::move(t));
  }
  if (helpers_.empty()) {
    Unwatch();
    return false;
  }
  all_stale_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dir_fd_ = dir_fd;
    ++generation_;
    head_ = next_ = tail_ = claim_ = 0;
    open_ = true;
  }
  active_ = true;
  return true;
}

std::size_t LookupAhead::Room() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots passed by the walking thread and left by the helpers are free again.
  while (head_ < next_ && At(head_).state != State::kClaimed) ++head_;
  return kWindow - static_cast<std::size_t>(tail_ - head_);
}

void LookupAhead::Post(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = At(tail_++);
  s.state = State::kPosted;
  s.passed = s.stale = false;
  s.hash = NameHash(name);
  std::size_t n = std::strlen(name);
  if (n >= sizeof s.name) n = sizeof s.name - 1;  // such a name is never taken
  std::memcpy(s.name, name, n);
  s.name[n] = 0;
}

void LookupAhead::Wake() { work_.notify_all(); }

void LookupAhead::ReadChanges() {
  alignas(struct inotify_event) char buf[16 * 1024];
  constexpr std::size_t kLargest = sizeof(struct inotify_event) + NAME_MAX + 1;
  for (;;) {
    const ssize_t n = ::read(watch_fd_, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof *e + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        all_stale_ = true;
      } else if (e->wd != watch_) {
        // an earlier directory's
      } else if (e->mask & IN_IGNORED) {
        all_stale_ = true;  // the watch ended (the directory went or its file system)
      } else if (e->len > 0) {
        const std::uint64_t hash = NameHash(e->name);
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::uint64_t seq = next_; seq < tail_; ++seq) {
          Slot& s = At(seq);
          if (s.hash == hash && std::strcmp(s.name, e->name) == 0) s.stale = true;
        }
      }
    }
    // A read that left room for one more event emptied the queue.
    if (static_cast<std::size_t>(n) + kLargest <= sizeof buf) return;
  }
}

bool LookupAhead::Take(const char* name, LookedUp& out) {
  if (!active_) return false;
  ReadChanges();
  const std::uint64_t hash = NameHash(name);
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::uint64_t seq = next_; seq < tail_ && seq < next_ + kScan; ++seq) {
    Slot& s = At(seq);
    if (s.hash != hash || std::strcmp(s.name, name) != 0) continue;
    for (std::uint64_t p = next_; p <= seq; ++p) At(p).passed = true;
    next_ = seq + 1;
    if (s.state != State::kDone || s.stale || all_stale_) return false;
    out = s.result;
    return true;
  }
  return false;
}

void LookupAhead::End() {
  if (!active_) return;
  active_ = false;
  std::unique_lock<std::mutex> lock(mutex_);
  open_ = false;
  idle_.wait(lock, [this] { return busy_ == 0; });
  dir_fd_ = -1;
  head_ = next_ = tail_ = claim_ = 0;
  lock.unlock();
  work_.notify_all();  // the helpers leave the directory
  Unwatch();
}

bool LookupAhead::GiveBackWatch() {
  End();
  if (watch_fd_ < 0) return false;
  ::close(watch_fd_);
  watch_fd_ = -1;
  return true;
}

void LookupAhead::Unwatch() {
  if (watch_ < 0) return;
  ::inotify_rm_watch(watch_fd_, watch_);
  watch_ = -1;
  // What the ended watch still reports is read and dropped here.
  char buf[4096];
  while (::read(watch_fd_, buf, sizeof buf) > 0) {
  }
}

void LookupAhead::Helper() {
  // A working directory of its own: the helper stands in the directory it
  // looks in, and names reach its entries without a /proc detour (whose
  // resolution would contend with the walking thread's removals there).
  const bool own_directory = ::unshare(CLONE_FS) == 0;
  std::uint64_t standing_in = 0;  // the generation whose directory it stands in
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] {
      return stop_ || (open_ && std::max(claim_, next_) < tail_) || (!open_ && standing_in);
    });
    if (stop_) return;
    if (!open_) {
      // Nothing kept busy: no mount stays pinned by a helper standing in it.
      if (::chdir("/") != 0) {
      }
      standing_in = 0;
      continue;
    }
    // What the walking thread has reached already is its own to look up.
    if (claim_ < next_) claim_ = next_;
    std::uint64_t mine[kClaim];
    std::size_t count = 0;
    while (count < kClaim && claim_ < tail_) {
      Slot& s = At(claim_);
      if (!s.passed && s.state == State::kPosted) {
        s.state = State::kClaimed;
        mine[count++] = claim_;
      }
      ++claim_;
    }
    if (count == 0) continue;
    ++busy_;
    const int fd = dir_fd_;
    const std::uint64_t generation = generation_;
    lock.unlock();
    if (own_directory && standing_in != generation)
      standing_in = ::fchdir(fd) == 0 ? generation : 0;
    const bool in_directory = own_directory && standing_in == generation;
    bool found[kClaim];
    for (std::size_t i = 0; i < count; ++i) {
      Slot& s = At(mine[i]);  // a claimed slot is left alone by the walking thread
      found[i] = LookUp(fd, in_directory, s.name, s.result);
    }
    lock.lock();
    for (std::size_t i = 0; i < count; ++i)
      At(mine[i]).state = found[i] ? State::kDone : State::kFailed;
    if (--busy_ == 0) idle_.notify_all();
  }
}

}  // namespace host
