#include "dos/services/wildcard_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "dos/services/closing_behind.h"
#include "dos/services/host_attributes.h"
#include "dos/services/lookup_at_use.h"

namespace dos {
namespace {

// `dir_fd` is the current directory's (`dir`), so the record is read by the
// name alone.
// `looked`: the entry's lookup taken ahead, if there is one.
bool DeleteIfOrdinary(int dir_fd, DirectoryId dir, const char* name, unsigned char type,
                      NameAttributes& linked, const LookedUp* looked) {
  bool frees = false;
  if (type != DT_LNK) {
    struct stat st;
    if (looked)
      st = looked->st;
    else if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return false;
    if (S_ISDIR(st.st_mode)) return false;
    if (!S_ISLNK(st.st_mode)) {
      std::optional<std::uint8_t> attributes = linked.Find(dir, name, st.st_dev, st.st_ino);
      if (!attributes) {
        if ((st.st_mode & 0222) == 0) return false;
        attributes = looked ? looked->record : ReadRecord(dir_fd, name, true);
      }
      if (attributes && (*attributes & (kReadOnly | kHidden | kSystem))) return false;
    }
    frees = FreesBlocks(st);
  }
  if (UnlinkClosingBehind(dir_fd, name, frees) != 0) return false;
  linked.Forget(dir, name);
  return true;
}

bool AllWildcards(const Fcb& fcb) {
  if (fcb.bytes[0] != 0) return false;
  for (int i = 1; i <= 11; ++i)
    if (fcb.bytes[i] != '?') return false;
  return true;
}

}  // namespace

// Reads host buffers until the batch is full or the directory ends.
void WildcardDelete::Collect(int dir_fd) {
  candidates_.clear();
  names_.clear();
  DirectoryEntry d;
  while (candidates_.size() < kBatch && buffer_.Refill(dir_fd)) {
    while (buffer_.Take(d)) {
      if (d.name[0] == '.' || std::strpbrk(d.name, "\\:") || d.type == DT_DIR) continue;
      candidates_.push_back({d.inode, static_cast<std::uint32_t>(names_.size()), d.type});
      names_.insert(names_.end(), d.name, d.name + std::strlen(d.name) + 1);
    }
  }
}

std::size_t WildcardDelete::HandOver(LookupAhead& ahead, std::size_t next) {
  std::size_t room = ahead.Room();
  if (room < LookupAhead::kWindow / 8) return next;
  for (; next < candidates_.size() && room > 0; ++next) {
    const Candidate& c = candidates_[next];
    if (c.type == DT_LNK) continue;  // a link is deleted without a lookup
    ahead.Post(names_.data() + c.name_at);
    --room;
  }
  ahead.Wake();
  return next;
}

// Deletes the batch's ordinary files in order on this thread, their lookups
// taken ahead by the helpers when the batch is large; how many.
unsigned long WildcardDelete::DeleteInOrder(int dir_fd, DirectoryId dir, NameAttributes& linked,
                                            LookupAhead& ahead) {
  unsigned long deleted = 0;
  const bool look_ahead = candidates_.size() > kAheadFrom && ahead.Begin(dir_fd);
  std::size_t handed = look_ahead ? HandOver(ahead, 0) : 0;
  LookedUp looked;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    const Candidate& c = candidates_[i];
    const char* name = names_.data() + c.name_at;
    if (look_ahead && i % 256 == 0) handed = HandOver(ahead, handed);
    // The lookup taken ahead is made good now (lookup_at_use.h).
    const bool have = look_ahead && c.type != DT_LNK && ahead.Take(name, looked) &&
                      ConfirmAtUse(dir_fd, name, true, looked);
    if (DeleteIfOrdinary(dir_fd, dir, name, c.type, linked, have ? &looked : nullptr)) ++deleted;
  }
  if (look_ahead) ahead.End();
  return deleted;
}

unsigned long WildcardDelete::DeleteBatch(int dir_fd, DirectoryId dir, NameAttributes& linked,
                                          LookupAhead& ahead) {
  const std::size_t n = candidates_.size();
  const std::size_t shares = linked.Empty() ? std::min<std::size_t>(threads_, n / kShare) : 1;
  auto run = [&](std::size_t from, std::size_t to) {
    unsigned long done = 0;
    for (std::size_t i = from; i < to; ++i) {
      const Candidate& c = candidates_[i];
      if (DeleteIfOrdinary(dir_fd, dir, names_.data() + c.name_at, c.type, linked, nullptr)) ++done;
    }
    return done;
  };
  if (shares <= 1) return DeleteInOrder(dir_fd, dir, linked, ahead);
  // The helpers share this thread's working directory, which the records'
  // names are read in.
  std::vector<unsigned long> done(shares, 0);
  std::vector<std::thread> helpers;
  helpers.reserve(shares - 1);
  for (std::size_t s = 1; s < shares; ++s) {
    const std::size_t from = n * s / shares;
    const std::size_t to = n * (s + 1) / shares;
    try {
      helpers.emplace_back([&done, &run, s, from, to] { done[s] = run(from, to); });
    } catch (const std::system_error&) {
      done[s] = run(from, to);  // no thread to be had: this one takes the share
    }
  }
  done[0] = run(0, n / shares);
  for (std::thread& h : helpers) h.join();
  unsigned long total = 0;
  for (unsigned long d : done) total += d;
  return total;
}

std::uint8_t WildcardDelete::Run(const Fcb& fcb, DirectoryChain& chain, NameAttributes& linked,
                                 LookupAhead& ahead) {
  if (!AllWildcards(fcb)) return 0xFF;
  chain.Need(S_IRWXU);           // the directory is read and deleted in
  const int fd = chain.TopFd();  // -1 at a mount point: nothing there is deleted
  if (chain.Empty() || fd < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return 0xFF;
  const DirectoryId dir{chain.Device(), chain.Inode()};
  buffer_.Restart();
  unsigned long deleted = 0;
  while (!buffer_.AtEnd()) {
    Collect(fd);
    std::sort(candidates_.begin(), candidates_.end(),
              [](const Candidate& a, const Candidate& b) { return a.inode < b.inode; });
    deleted += DeleteBatch(fd, dir, linked, ahead);
  }
  // A very large directory leaves no large buffers behind for the rest of the walk.
  if (candidates_.capacity() > kBatch / 8) {
    std::vector<Candidate>().swap(candidates_);
    std::vector<char>().swap(names_);
  }
  return deleted ? 0x00 : 0xFF;
}

}  // namespace dos
