#include "os2/services/purge_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "host/attribute_record.h"
#include "os2/services/search_selection.h"
#include "os2/services/services.h"

namespace os2::linux_layer {
namespace {

// The current-directory query holds 63 characters: the walk leaves a
// directory with a longer path as it is.
constexpr std::size_t kPathLimit = 63;
// Files of the current directory looked at, and removed, as one part.
constexpr std::size_t kFilesPerPart = 256;

constexpr unsigned kLookMask =
    STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID | STATX_NLINK | STATX_BLOCKS;
constexpr std::uint64_t kFixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
// A file mounted on a name of the tree (a bind mount) is busy there.
constexpr std::uint64_t kMounted = STATX_ATTR_MOUNT_ROOT;

bool LookAt(int dir, const char* name, struct statx& sx) {
  return statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kLookMask, &sx) == 0;
}

bool SameEntry(const struct statx& a, const struct statx& b) {
  return a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major &&
         a.stx_dev_minor == b.stx_dev_minor;
}

bool IsDots(const char* n) { return n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])); }

std::size_t ChildPathLength(std::size_t parent, const char* name) {
  return parent + (parent ? 1 : 0) + std::strlen(name);
}

// The records of an open directory, read from its start.
class Entries {
 public:
  explicit Entries(int fd) : fd_(fd), buf_(32768) {}
  // The next record other than "." and ".."; null at the end or when a
  // read fails (failed() says which).
  const dirent64* Next() {
    for (;;) {
      if (pos_ >= len_) {
        const ssize_t n = getdents64(fd_, buf_.data(), buf_.size());
        if (n <= 0) {
          failed_ = n < 0;
          return nullptr;
        }
        len_ = static_cast<std::size_t>(n);
        pos_ = 0;
      }
      const auto* d = reinterpret_cast<const dirent64*>(buf_.data() + pos_);
      pos_ += d->d_reclen;
      if (!IsDots(d->d_name)) return d;
    }
  }
  bool failed() const { return failed_; }

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t len_ = 0, pos_ = 0;
  bool failed_ = false;
};

struct Context {
  const CurrentDirectory& current;
  uid_t user;
  // What removed files that free blocks are closed behind by (none: at once).
  host::DescriptorCloser* closer;
  // A removal failed: the threads stop at their next entry.
  std::atomic<bool> halt{false};
};

// What the walk does with a subdirectory it finds.
enum class Visit { kEnters, kLeaves, kUnknown };

// Whether the walk enters the subdirectory `name` of `dir` (`sx`, looked
// at), whose path below the drive root is `path_length` long.
Visit VisitOf(const Context& c, int dir, const char* name, const struct statx& sx,
              std::size_t path_length) {
  // Its search never returns a name the drive cannot write, nor a
  // directory with the system attribute; it passes over dot names.
  if (name[0] == '.' || Unwritable(name)) return Visit::kLeaves;
  if (c.current.IsOtherMount(sx)) return Visit::kLeaves;
  if (path_length > kPathLimit) return Visit::kLeaves;
  const std::optional<std::uint8_t> record = host::ReadAttributeRecord(dir, name, false);
  if (record && (*record & host::kRecordSystem)) return Visit::kLeaves;
  return Visit::kEnters;
}

// Whether the file `name` of `dir` (`dir_sx`) goes as the layer's delete
// takes it: no attribute that it refuses, no flag that keeps it, and the
// user may take it from a sticky directory.
bool FileGoes(const Context& c, int dir, const struct statx& dir_sx, const char* name,
              const struct statx& sx) {
  if (S_ISDIR(sx.stx_mode) || (sx.stx_attributes & (kFixed | kMounted))) return false;
  if ((dir_sx.stx_mode & S_ISVTX) && c.user != 0 && sx.stx_uid != c.user &&
      dir_sx.stx_uid != c.user)
    return false;
  const std::uint8_t attr =
      host::EntryAttributes(false, sx.stx_mode, host::ReadAttributeRecord(dir, name, false));
  return !(attr & (kAttrReadOnly | kAttrHidden | kAttrSystem));
}

// Removes the file `name` of `dir`, looked at as `sx`; false (errno set)
// when it did not go.
bool Unlink(const Context& c, int dir, const char* name, const struct statx& sx) {
  const bool frees = S_ISREG(sx.stx_mode) && sx.stx_nlink == 1 && sx.stx_blocks > 0;
  return host::UnlinkClosingBehind(c.closer, dir, name, frees) == 0;
}

// Whether the user may take entries from the open directory `fd` (`sx`):
// root and the owner (whom the walk lends what the mode lacks) unless a
// flag keeps them; another user by the mode.
bool MayTakeFrom(const Context& c, int fd, const struct statx& sx) {
  if (sx.stx_attributes & kFixed) return false;
  if (c.user == 0 || sx.stx_uid == c.user) return true;
  return faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether entries go from `sx` now, as it is: the removal lends nothing.
bool TakesNow(const Context& c, const struct statx& sx) {
  if (c.user == 0 || sx.stx_uid != c.user) return true;  // MayTakeFrom said
  return (sx.stx_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
}

// Opens the subdirectory `name` of `dir` that `sx` showed, readable; -1
// when it cannot be read, is another one now, or lies on another mount.
int OpenSame(const Context& c, int dir, const char* name, const struct statx& sx,
             struct statx& opened) {
  const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (statx(fd, "", AT_EMPTY_PATH, kLookMask, &opened) != 0 || !SameEntry(opened, sx) ||
      c.current.IsOtherMount(opened)) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the survey found of a subdirectory the walk enters.
struct Node {
  std::string name;
  struct statx sx {};
  bool stop = false;   // something in it could end the run, or could not be looked at
  bool whole = false;  // it goes whole, nothing in it stays
  // Not whole: the subdirectories the walk enters, in its order, up to and
  // including the one that stops.
  std::vector<Node> parts;
};

// Surveys the subdirectory `n` of `dir` (its name and look set) whose
// path is `path_length` long, in the walk's order.
void Survey(Context& c, int dir, Node& n, std::size_t path_length) {
  struct statx own;
  const int fd = OpenSame(c, dir, n.name.c_str(), n.sx, own);
  if (fd < 0 || !MayTakeFrom(c, fd, own)) {
    if (fd >= 0) close(fd);
    n.stop = true;
    return;
  }
  bool stays = false, file_stops = false;
  Entries entries(fd);
  while (const dirent64* d = entries.Next()) {
    struct statx sx;
    if (!LookAt(fd, d->d_name, sx)) {
      n.stop = true;  // a name that cannot be looked at
      break;
    }
    if (S_ISDIR(sx.stx_mode)) {
      const std::size_t length = ChildPathLength(path_length, d->d_name);
      if (VisitOf(c, fd, d->d_name, sx, length) == Visit::kLeaves) {
        stays = true;
        continue;
      }
      Node& part = n.parts.emplace_back();
      part.name = d->d_name;
      part.sx = sx;
      Survey(c, fd, part, length);
      if (!part.whole) stays = true;
      if (part.stop) {
        n.stop = true;  // what comes after it is not looked at
        break;
      }
    } else if (Unwritable(d->d_name)) {
      stays = true;  // never listed: it stays
    } else if (!file_stops && !FileGoes(c, fd, own, d->d_name, sx)) {
      file_stops = true;  // the files come after every subdirectory
    }
  }
  if (entries.failed()) n.stop = true;
  close(fd);
  if (file_stops) n.stop = true;
  n.whole = !n.stop && !stays;
  if (n.whole) std::vector<Node>().swap(n.parts);
}

// Removes the subdirectory `name` of `dir` (`sx`, as last looked at)
// whole, each entry looked at again before it goes; true when it is gone.
bool RemoveWhole(Context& c, int dir, const char* name, const struct statx& sx,
                 std::size_t path_length) {
  if (c.halt.load(std::memory_order_relaxed)) return false;
  struct statx own;
  const int fd = OpenSame(c, dir, name, sx, own);
  if (fd < 0) return false;
  if (!MayTakeFrom(c, fd, own) || !TakesNow(c, own)) {
    close(fd);
    return false;
  }
  bool all = true;
  Entries entries(fd);
  while (const dirent64* d = entries.Next()) {
    if (c.halt.load(std::memory_order_relaxed)) {
      all = false;
      break;
    }
    struct statx esx;
    if (!LookAt(fd, d->d_name, esx)) {
      all = false;
      continue;
    }
    if (S_ISDIR(esx.stx_mode)) {
      const std::size_t length = ChildPathLength(path_length, d->d_name);
      if (VisitOf(c, fd, d->d_name, esx, length) != Visit::kEnters ||
          !RemoveWhole(c, fd, d->d_name, esx, length))
        all = false;
      continue;
    }
    if (Unwritable(d->d_name) || !FileGoes(c, fd, own, d->d_name, esx)) {
      all = false;
      continue;
    }
    if (!Unlink(c, fd, d->d_name, esx)) {
      all = false;
      c.halt = true;
    }
  }
  if (entries.failed()) all = false;
  // The directory emptied is the one that goes.
  struct statx now;
  if (all &&
      (!LookAt(dir, name, now) || !SameEntry(now, own) || unlinkat(dir, name, AT_REMOVEDIR) != 0))
    all = false;
  close(fd);
  return all;
}

// One part of what the walk meets next, in its order.
struct Item {
  enum class Kind { kFiles, kSubdirectory, kOwnFiles, kUnknown };
  Kind kind = Kind::kUnknown;
  std::size_t level = 0;           // in the chain
  std::size_t begin = 0, end = 0;  // kFiles: names of the current directory; kSubdirectory: begin
  // The survey's findings.
  bool stop = false;
  std::size_t stop_at = 0;  // kFiles: the first name that does not go
  bool entered = false;     // kSubdirectory: the walk enters it
  Node node;
};

// Runs `work` on the calling thread and on up to `extra` more of the budget.
void OnThreads(host::ThreadBudget& budget, unsigned extra, const std::function<void()>& work) {
  std::vector<host::Thread> threads;
  for (unsigned i = 0; i < extra; ++i) {
    host::Thread t = host::Start(budget, work);
    if (!t.Running()) break;
    threads.push_back(std::move(t));
  }
  work();
  for (host::Thread& t : threads) t.Join();
}

void SurveyItem(Context& c, std::vector<ChainDirectory>& chain, Item& item) {
  ChainDirectory& at = chain[item.level];
  switch (item.kind) {
    case Item::Kind::kFiles: {
      struct statx dir_sx;
      if (statx(at.fd, "", AT_EMPTY_PATH, kLookMask, &dir_sx) != 0 ||
          !MayTakeFrom(c, at.fd, dir_sx)) {
        item.stop = true;
        item.stop_at = item.begin;
        return;
      }
      for (std::size_t i = item.begin; i < item.end; ++i) {
        struct statx sx;
        if (!LookAt(at.fd, at.names[i], sx) || !FileGoes(c, at.fd, dir_sx, at.names[i], sx)) {
          item.stop = true;
          item.stop_at = i;
          return;
        }
      }
      return;
    }
    case Item::Kind::kSubdirectory: {
      const char* name = at.names[item.begin];
      Node& n = item.node;
      if (!LookAt(at.fd, name, n.sx)) {
        item.stop = true;
        return;
      }
      if (!S_ISDIR(n.sx.stx_mode)) return;  // a file: its directory's own files say
      const std::size_t length = ChildPathLength(at.path_length, name);
      if (VisitOf(c, at.fd, name, n.sx, length) == Visit::kLeaves) return;
      item.entered = true;
      n.name = name;
      Survey(c, at.fd, n, length);
      item.stop = n.stop;
      return;
    }
    case Item::Kind::kOwnFiles: {
      // A directory of the chain: its own files come after its
      // subdirectories. Read apart, so that its search reads on unmoved.
      struct statx dir_sx;
      const int fd = openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || statx(fd, "", AT_EMPTY_PATH, kLookMask, &dir_sx) != 0 ||
          !MayTakeFrom(c, fd, dir_sx)) {
        if (fd >= 0) close(fd);
        item.stop = true;
        return;
      }
      Entries entries(fd);
      while (const dirent64* d = entries.Next()) {
        struct statx sx;
        if (!LookAt(fd, d->d_name, sx)) {
          item.stop = true;
          break;
        }
        if (S_ISDIR(sx.stx_mode) || Unwritable(d->d_name)) continue;
        if (!FileGoes(c, fd, dir_sx, d->d_name, sx)) {
          item.stop = true;
          break;
        }
      }
      if (entries.failed()) item.stop = true;
      close(fd);
      return;
    }
    case Item::Kind::kUnknown: item.stop = true; return;
  }
}

// What goes ahead: a subdirectory to remove whole, reached from a
// directory of the chain through the nodes on `path` (the last one goes),
// or a range of the current directory's files.
struct Removal {
  std::size_t level = 0;
  std::vector<const Node*> path;
  std::size_t path_length = 0;     // of the chain directory
  std::size_t name_index = 0;      // a subdirectory of the chain directory itself: its name
  std::size_t begin = 0, end = 0;  // files: [begin, end)
  bool files = false;
  bool gone = false;
};

// Adds the removals of what in `n` (reached by `path`) goes, in order.
void AddParts(const Node& n, const Removal& base, std::vector<Removal>& out) {
  for (const Node& part : n.parts) {
    Removal r = base;
    r.path.push_back(&part);
    if (part.whole) {
      out.push_back(std::move(r));
    } else {
      AddParts(part, r, out);
    }
  }
}

void Remove(Context& c, std::vector<ChainDirectory>& chain, Removal& r) {
  ChainDirectory& at = chain[r.level];
  if (r.files) {
    struct statx dir_sx;
    if (statx(at.fd, "", AT_EMPTY_PATH, kLookMask, &dir_sx) != 0 || !TakesNow(c, dir_sx)) return;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      if (c.halt.load(std::memory_order_relaxed)) return;
      struct statx sx;
      if (!LookAt(at.fd, at.names[i], sx) || !FileGoes(c, at.fd, dir_sx, at.names[i], sx)) {
        c.halt = true;  // changed since the survey: the walk meets it in its place
        return;
      }
      if (!Unlink(c, at.fd, at.names[i], sx)) {
        c.halt = true;
        return;
      }
      at.removed[i] = 1;
    }
    return;
  }
  // Down to the directory that holds the one to remove, each the one the
  // survey saw.
  int dir = at.fd;
  std::size_t length = at.path_length;
  bool reached = true;
  std::vector<int> opened;
  for (std::size_t i = 0; i + 1 < r.path.size(); ++i) {
    struct statx sx;
    const int fd = OpenSame(c, dir, r.path[i]->name.c_str(), r.path[i]->sx, sx);
    if (fd < 0) {
      reached = false;
      break;
    }
    opened.push_back(fd);
    dir = fd;
    length = ChildPathLength(length, r.path[i]->name.c_str());
  }
  if (reached) {
    const Node& last = *r.path.back();
    r.gone =
        RemoveWhole(c, dir, last.name.c_str(), last.sx, ChildPathLength(length, last.name.c_str()));
  }
  for (int fd : opened) close(fd);
}

}  // namespace

void PurgeAhead(std::vector<ChainDirectory>& chain, const CurrentDirectory& current,
                host::ThreadBudget& budget, host::DescriptorCloser* closer) {
  for (ChainDirectory& d : chain) d.removed.assign(d.names.size(), 0);
  if (chain.empty() || budget.Threads() <= 1) return;
  Context c{current, geteuid(), closer};

  // What the walk meets next, in its order.
  std::vector<Item> items;
  for (std::size_t level = 0; level < chain.size(); ++level) {
    const ChainDirectory& at = chain[level];
    if (level == 0) {
      for (std::size_t b = 0; b < at.names.size(); b += kFilesPerPart) {
        Item& item = items.emplace_back();
        item.kind = Item::Kind::kFiles;
        item.begin = b;
        item.end = std::min(at.names.size(), b + kFilesPerPart);
      }
    } else {
      for (std::size_t i = 0; i < at.names.size(); ++i) {
        Item& item = items.emplace_back();
        item.kind = Item::Kind::kSubdirectory;
        item.level = level;
        item.begin = i;
      }
    }
    if (!at.whole) {
      items.emplace_back().kind = Item::Kind::kUnknown;
      break;
    }
    // The starting directory's own files come last: nothing follows them.
    if (level > 0 && level + 1 < chain.size()) {
      Item& item = items.emplace_back();
      item.kind = Item::Kind::kOwnFiles;
      item.level = level;
    }
  }
  if (items.empty()) return;
  const unsigned extra = budget.Threads() - 1;

  // The survey, in order on every thread; what comes after the first part
  // that stops is not looked at.
  std::atomic<std::size_t> next{0}, first_stop{items.size()};
  OnThreads(budget, extra, [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= items.size() || i > first_stop.load()) return;
      SurveyItem(c, chain, items[i]);
      if (!items[i].stop) continue;
      std::size_t seen = first_stop.load();
      while (i < seen && !first_stop.compare_exchange_weak(seen, i)) {
      }
    }
  });

  // What goes: everything before the stop, and what of the stopping part
  // comes before the entry that stops.
  std::vector<Removal> removals;
  const std::size_t stop = first_stop.load();
  for (std::size_t i = 0; i < items.size() && i <= stop; ++i) {
    const Item& item = items[i];
    Removal base;
    base.level = item.level;
    base.path_length = chain[item.level].path_length;
    switch (item.kind) {
      case Item::Kind::kFiles:
        base.files = true;
        base.begin = item.begin;
        base.end = item.stop ? item.stop_at : item.end;
        if (base.end > base.begin) removals.push_back(std::move(base));
        break;
      case Item::Kind::kSubdirectory:
        if (!item.entered) break;
        base.name_index = item.begin;
        base.path.push_back(&item.node);
        if (item.node.whole) {
          removals.push_back(std::move(base));
        } else {
          AddParts(item.node, base, removals);
        }
        break;
      case Item::Kind::kOwnFiles:
      case Item::Kind::kUnknown: break;
    }
  }
  if (removals.empty()) return;

  std::atomic<std::size_t> next_removal{0};
  OnThreads(budget, extra, [&] {
    for (;;) {
      const std::size_t i = next_removal.fetch_add(1);
      if (i >= removals.size() || c.halt.load()) return;
      Remove(c, chain, removals[i]);
    }
  });
  for (const Removal& r : removals)
    if (!r.files && r.gone && r.path.size() == 1) chain[r.level].removed[r.name_index] = 1;
}

}  // namespace os2::linux_layer
