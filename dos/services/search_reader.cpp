#include "dos/services/search_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "dos/services/attributes.h"
#include "dos/services/closing_behind.h"
#include "dos/services/errors.h"
#include "dos/services/host_attributes.h"
#include "dos/services/lookup_at_use.h"

namespace dos {
namespace {

bool IsDotOrDotDot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// A name that the drive's paths cannot carry: never listed, never reached.
bool Unreachable(const char* n) { return std::strpbrk(n, "\\:") != nullptr; }

// Whether the search lists the entry `name` of `dir_fd`, and if so its
// attribute byte and size in `record`. The host is asked only what the
// search's kind and mask need: no stat where the entry type answers, no
// record where neither the mask nor the kind looks at its bits. A byte kept
// for the name stands for the record and the mode alike.
bool Classify(int dir_fd, bool dir_is_cwd, const char* name, unsigned char type,
              NameAttributes& linked, SearchRecord& record, LookupAhead* ahead, bool& frees) {
  struct stat st;
  bool have_stat = false;
  bool is_dir = type == DT_DIR;
  bool is_link = type == DT_LNK;
  // A lookup taken ahead, made good now (lookup_at_use.h), stands for the
  // walking thread's own; one whose kind disagrees with the entry's type is
  // not trusted.
  LookedUp looked;
  const bool have_looked = ahead && !is_link && ahead->Take(name, looked) &&
                           ConfirmAtUse(dir_fd, name, dir_is_cwd, looked) &&
                           (type == DT_UNKNOWN || S_ISDIR(looked.st.st_mode) == is_dir);
  if (have_looked) {
    st = looked.st;
    have_stat = true;
    is_link = S_ISLNK(st.st_mode);
  } else if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_stat = true;
    is_dir = S_ISDIR(st.st_mode);
    is_link = S_ISLNK(st.st_mode);
  }
  if (have_looked) is_dir = S_ISDIR(st.st_mode);
  const std::uint8_t mask = record.mask;
  if (is_dir && !(mask & kDirectory)) return false;
  if (record.detail == SearchDetail::DirectoriesOnly && !is_dir) return false;
  std::optional<std::uint8_t> kept;
  const DirectoryId dir{record.dir_device, record.dir_inode};
  if (!is_dir && !is_link && linked.Holds(dir, name)) {
    if (!have_stat && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_stat = true;
    if (!S_ISDIR(st.st_mode)) kept = linked.Find(dir, name, st.st_dev, st.st_ino);
  }
  const bool need_hidden_system = (mask & (kHidden | kSystem)) != (kHidden | kSystem);
  const bool need_attributes = record.detail != SearchDetail::Sizes;
  const bool need_size =
      !is_dir && (record.detail == SearchDetail::Full || record.detail == SearchDetail::Sizes);
  std::optional<std::uint8_t> rec;
  if (!is_link && !kept && (need_hidden_system || need_attributes))
    rec = have_looked ? looked.record : ReadRecord(dir_fd, name, dir_is_cwd);
  if (!have_stat && ((need_attributes && !is_link) || need_size)) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_stat = true;
    // The entry as it is now, not as the directory read some time ago told.
    if (S_ISDIR(st.st_mode) != is_dir || S_ISLNK(st.st_mode) != is_link) {
      is_dir = S_ISDIR(st.st_mode);
      is_link = S_ISLNK(st.st_mode);
      if (is_dir && !(mask & kDirectory)) return false;
      if (record.detail == SearchDetail::DirectoriesOnly && !is_dir) return false;
    }
  }
  std::uint8_t attr;
  if (is_link) {
    attr = kArchive;
  } else if (kept) {
    attr = need_attributes ? *kept : static_cast<std::uint8_t>(*kept & (kHidden | kSystem));
  } else if (need_attributes) {
    attr = EntryAttributes(is_dir, st.st_mode, rec);
  } else {
    attr = static_cast<std::uint8_t>((is_dir ? kDirectory : 0) |
                                     (rec ? *rec & (kHidden | kSystem) : 0));
  }
  if ((attr & (kHidden | kSystem)) & ~mask) return false;
  record.attribute = attr;
  // The record's size is 32-bit, as on DOS: a larger file's wraps around.
  record.size = need_size ? static_cast<std::uint64_t>(st.st_size) : 0;
  frees = have_stat && FreesBlocks(st);
  return true;
}

}  // namespace

SearchReaders::~SearchReaders() {
  EndAhead();
  for (auto& r : readers_)
    if (r.fd >= 0) ::close(r.fd);
}

SearchReaders::Reader* SearchReaders::ReaderFor(SearchRecord& record, Error& failed) {
  failed = kNoMoreFiles;
  ++clock_;
  if (record.ticket) {
    for (auto& r : readers_) {
      if (r.ticket == record.ticket) {
        r.last_used = clock_;
        return &r;
      }
    }
  }
  // The search lost its reader (or never had one): it goes on with a fresh
  // one, which needs its directory to be the current one.
  if (chain_.TopFd() < 0) return nullptr;
  if (!chain_.IsCurrent(record.dir_device, record.dir_inode)) return nullptr;
  Reader* pick = &readers_[0];
  for (auto& r : readers_) {
    if (r.ticket == 0) {
      pick = &r;
      break;
    }
    if (r.last_used < pick->last_used) pick = &r;
  }
  if (pick->fd >= 0) ::close(pick->fd);
  chain_.Need(S_IRUSR | S_IXUSR);
  pick->fd = ::openat(chain_.TopFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  pick->ticket = 0;
  if (pick->fd < 0) {
    // The directory cannot be read: a failure of the search, not its end.
    failed = ErrorFromErrno(errno);
    return nullptr;
  }
  pick->entries.Restart();
  pick->skip = 0;
  pick->reads = 0;
  if (record.ticket) {
    // Read again from the start, passing over what the search has passed.
    std::deque<Passed>& passed = passed_[record.ticket];
    std::sort(passed.begin(), passed.end());
    pick->skip = passed.size();
  } else {
    record.ticket = next_ticket_++;
    if (next_ticket_ == 0) next_ticket_ = 1;  // 32-bit wrap: 0 stays "no search"
  }
  pick->ticket = record.ticket;
  pick->last_used = clock_;
  return pick;
}

void SearchReaders::Release(SearchRecord& record) {
  if (record.ticket && record.ticket == ahead_ticket_) EndAhead();
  if (record.ticket) passed_.erase(record.ticket);
  for (auto& r : readers_) {
    if (record.ticket && r.ticket == record.ticket) {
      ::close(r.fd);
      r.fd = -1;
      r.ticket = 0;
    }
  }
  record.ticket = 0;
  record.finished = true;
}

void SearchReaders::StartAhead(const Reader& reader, const SearchRecord& record) {
  EndAhead();
  ahead_ticket_ = record.ticket;  // tried once for the search, whatever comes of it
  // The stream starts where the reader's next read starts.
  const off_t at = ::lseek(reader.fd, 0, SEEK_CUR);
  const int fd = ::openat(reader.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (at < 0 || ::lseek(fd, at, SEEK_SET) < 0 || !ahead_.Begin(fd)) {
    ::close(fd);
    return;
  }
  ahead_fd_ = fd;
  ahead_entries_.Restart();
  TopUpAhead();
}

void SearchReaders::TopUpAhead() {
  since_top_up_ = 0;
  std::size_t room = ahead_.Room();
  // Small hand-overs are not worth waking the helpers for.
  if (room < LookupAhead::kWindow / 8) return;
  DirectoryEntry d;
  while (room > 0) {
    if (!ahead_entries_.Take(d)) {
      if (!ahead_entries_.Refill(ahead_fd_)) break;
      continue;
    }
    // Only what the search looks up: no dot names, links or names it never lists.
    if (IsDotOrDotDot(d.name) || d.type == DT_LNK || Unreachable(d.name) ||
        std::strlen(d.name) >= sizeof SearchRecord::name)
      continue;
    ahead_.Post(d.name);
    --room;
  }
  ahead_.Wake();
}

void SearchReaders::EndAhead() {
  ahead_.End();
  if (ahead_fd_ >= 0) ::close(ahead_fd_);
  ahead_fd_ = -1;
  ahead_ticket_ = 0;
}

Error SearchReaders::FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                               SearchRecord& record, ListedEntry& listed) {
  Release(record);
  record = SearchRecord{};
  if (std::strcmp(pattern, "*.*") != 0) return kFileNotFound;
  // A mount point below the start lists its "." and ".." and nothing else:
  // with no descriptor to read, its search ends there (ReaderFor).
  if (chain_.TopFd() < 0 && !chain_.AtOtherMount()) return kPathNotFound;
  listed.valid = false;
  record.dir_device = chain_.Device();
  record.dir_inode = chain_.Inode();
  record.mask = mask;
  record.detail = detail;
  // The drive root has no "." and "..", as on a disk.
  record.phase = chain_.AtRoot() ? 2 : 0;
  Error e = FindNext(record, listed);
  return e == kNoMoreFiles ? kFileNotFound : e;
}

Error SearchReaders::FindNext(SearchRecord& record, ListedEntry& listed) {
  if (record.finished) return kNoMoreFiles;
  while (record.phase < 2) {
    const bool dot = record.phase == 0;
    ++record.phase;
    if (!(record.mask & kDirectory)) continue;
    record.attribute = kDirectory;
    record.size = 0;
    std::strcpy(record.name, dot ? "." : "..");
    listed.valid = false;
    return kOk;
  }
  Error failed;
  Reader* r = ReaderFor(record, failed);
  if (!r) {
    Release(record);
    return failed;
  }
  const bool dir_is_cwd = chain_.IsCurrent(record.dir_device, record.dir_inode);
  std::deque<Passed>& passed = passed_[record.ticket];
  DirectoryEntry d;
  for (;;) {
    if (!r->entries.Take(d)) {
      // A first read that came near to filling its room: the directory is
      // larger than one read, and the rest is looked up ahead.
      if (r->reads++ == 1 && r->entries.Filled() > r->entries.Capacity() / 2 && r->skip == 0 &&
          dir_is_cwd && record.detail == SearchDetail::Attributes && ahead_ticket_ != record.ticket)
        StartAhead(*r, record);
      if (!r->entries.Refill(r->fd)) {
        // A read that fails ends the search with its failure, once what
        // came before it has been listed.
        if (r->entries.ReadError()) failed = ErrorFromErrno(r->entries.ReadError());
        break;
      }
      continue;
    }
    const char* name = d.name;  // in the reader's buffer, which stays as it is until the return
    if (IsDotOrDotDot(name)) continue;
    const Passed here{d.inode, std::hash<std::string_view>{}(name)};
    if (r->skip && std::binary_search(passed.begin(),
                                      passed.begin() + static_cast<std::ptrdiff_t>(r->skip), here))
      continue;
    passed.push_back(here);
    if (Unreachable(name) || std::strlen(name) >= sizeof record.name) {
      record.passed_unlisted = true;
      continue;
    }
    const bool ahead = dir_is_cwd && ahead_ticket_ == record.ticket && ahead_.Active();
    if (ahead && ++since_top_up_ >= kTopUpEvery) TopUpAhead();
    bool frees = false;
    if (!Classify(r->fd, dir_is_cwd, name, d.type, names_, record, ahead ? &ahead_ : nullptr,
                  frees))
      continue;
    std::strcpy(record.name, name);
    listed.valid = dir_is_cwd && record.detail != SearchDetail::Sizes;
    if (listed.valid) {
      std::strcpy(listed.name, name);
      listed.attribute = record.attribute;
      listed.frees = frees;
    }
    return kOk;
  }
  Release(record);
  return failed;
}

}  // namespace dos
