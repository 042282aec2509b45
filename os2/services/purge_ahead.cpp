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
// The threads beside the calling one that remove files of one directory.
constexpr unsigned kOneDirectoryExtra = 3;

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
  // What a removed directory held is freed at its last close: behind, as
  // the walk closes the directories it removes.
  if (all && c.closer)
    c.closer->Close(fd);
  else
    close(fd);
  return all;
}

// A directory of the tree as the removal ahead reaches it: a directory of
// the chain, then down through `steps` (each the one the survey saw).
struct Step {
  std::string name;
  struct statx sx {};
};
struct Place {
  std::size_t level = 0;
  std::vector<Step> steps;
  std::size_t path_length = 0;  // of the directory reached
};

// Opens the subdirectory `name` of `dir` that the survey saw as `sx`,
// into `opened`; -1 when it is not that one.
int StepDown(const Context& c, int dir, const std::string& name, const struct statx& sx,
             std::vector<int>& opened) {
  struct statx now;
  const int fd = OpenSame(c, dir, name.c_str(), sx, now);
  if (fd >= 0) opened.push_back(fd);
  return fd;
}

// Opens what `at` names; the chain directory's own descriptor when it has
// no steps. The descriptors it opened go into `opened`; -1 when one of
// them is not what the survey saw.
int Reach(const Context& c, const std::vector<ChainDirectory>& chain, const Place& at,
          std::vector<int>& opened) {
  int dir = chain[at.level].fd;
  for (const Step& step : at.steps)
    if ((dir = StepDown(c, dir, step.name, step.sx, opened)) < 0) return -1;
  return dir;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

// One part of what the walk meets next, in its order.
struct Item {
  enum class Kind {
    kFiles,         // files of the current directory: [begin, end) of its names
    kSubdirectory,  // the subdirectory `name` of `at`
    kOwnFiles,      // the files of a chain directory (read only: they are the walk's)
    kSplitFiles,    // the files of `at`, a subdirectory split into its parts
    kSplitEnd,      // the removal of `at`, once its parts and files went
    kUnknown,       // what the searches do not tell
  };
  Kind kind = Kind::kUnknown;
  Place at;
  std::size_t begin = 0, end = 0;
  std::string name;
  std::size_t name_index = 0;  // a subdirectory of a chain directory: its place in `names`
  bool in_chain = false;       // it is one (`at` has no steps)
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

// Whether every file of the open directory `fd` goes (the subdirectories
// are the walk's, or parts of their own).
bool FilesGo(const Context& c, int fd) {
  struct statx dir_sx;
  const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0 || statx(own, "", AT_EMPTY_PATH, kLookMask, &dir_sx) != 0 ||
      !MayTakeFrom(c, own, dir_sx)) {
    if (own >= 0) close(own);
    return false;
  }
  bool go = true;
  Entries entries(own);
  while (const dirent64* d = entries.Next()) {
    struct statx sx;
    if (!LookAt(own, d->d_name, sx)) {
      go = false;
      break;
    }
    if (S_ISDIR(sx.stx_mode) || Unwritable(d->d_name)) continue;
    if (!FileGoes(c, own, dir_sx, d->d_name, sx)) {
      go = false;
      break;
    }
  }
  if (entries.failed()) go = false;
  close(own);
  return go;
}

void SurveyItem(Context& c, std::vector<ChainDirectory>& chain, Item& item) {
  if (item.kind == Item::Kind::kUnknown) {
    item.stop = true;
    return;
  }
  if (item.kind == Item::Kind::kSplitEnd) return;  // its parts and files say
  std::vector<int> opened;
  const int dir = Reach(c, chain, item.at, opened);
  if (dir < 0) {
    item.stop = true;
    item.stop_at = item.begin;
    CloseAll(opened);
    return;
  }
  switch (item.kind) {
    case Item::Kind::kFiles: {
      const ChainDirectory& at = chain[item.at.level];
      struct statx dir_sx;
      if (statx(dir, "", AT_EMPTY_PATH, kLookMask, &dir_sx) != 0 || !MayTakeFrom(c, dir, dir_sx)) {
        item.stop = true;
        item.stop_at = item.begin;
        break;
      }
      for (std::size_t i = item.begin; i < item.end; ++i) {
        struct statx sx;
        if (!LookAt(dir, at.names[i], sx) || !FileGoes(c, dir, dir_sx, at.names[i], sx)) {
          item.stop = true;
          item.stop_at = i;
          break;
        }
      }
      break;
    }
    case Item::Kind::kSubdirectory: {
      Node& n = item.node;
      if (!LookAt(dir, item.name.c_str(), n.sx)) {
        item.stop = true;
        break;
      }
      if (!S_ISDIR(n.sx.stx_mode)) break;  // a file: its directory's own files say
      const std::size_t length = ChildPathLength(item.at.path_length, item.name.c_str());
      if (VisitOf(c, dir, item.name.c_str(), n.sx, length) == Visit::kLeaves) break;
      item.entered = true;
      n.name = item.name;
      Survey(c, dir, n, length);
      item.stop = n.stop;
      break;
    }
    case Item::Kind::kOwnFiles:
    case Item::Kind::kSplitFiles: item.stop = !FilesGo(c, dir); break;
    case Item::Kind::kSplitEnd:
    case Item::Kind::kUnknown: break;
  }
  CloseAll(opened);
}

// Splits the subdirectory that `item` names into its parts, in the walk's
// order: its subdirectories, its files, its removal. False (nothing added)
// when the walk would not enter it or it cannot be read as it is.
bool Split(const Context& c, const std::vector<ChainDirectory>& chain, const Item& item,
           std::vector<Item>& out) {
  std::vector<int> opened;
  const int dir = Reach(c, chain, item.at, opened);
  Step step;
  step.name = item.name;
  struct statx own;
  int fd = -1;
  const std::size_t length = ChildPathLength(item.at.path_length, item.name.c_str());
  if (dir >= 0 && LookAt(dir, item.name.c_str(), step.sx) && S_ISDIR(step.sx.stx_mode) &&
      VisitOf(c, dir, item.name.c_str(), step.sx, length) == Visit::kEnters)
    fd = OpenSame(c, dir, item.name.c_str(), step.sx, own);
  CloseAll(opened);
  if (fd < 0) return false;
  Place inside = item.at;
  inside.steps.push_back(step);
  inside.path_length = length;
  const std::size_t first = out.size();
  Entries entries(fd);
  bool read = true;
  while (const dirent64* d = entries.Next()) {
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct statx sx;
      if (!LookAt(fd, d->d_name, sx)) {
        read = false;
        break;
      }
      type = S_ISDIR(sx.stx_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR) continue;
    Item& part = out.emplace_back();
    part.kind = Item::Kind::kSubdirectory;
    part.at = inside;
    part.name = d->d_name;
  }
  close(fd);
  if (!read || entries.failed()) {
    out.resize(first);
    return false;
  }
  Item& files = out.emplace_back();
  files.kind = Item::Kind::kSplitFiles;
  files.at = inside;
  Item& end = out.emplace_back();
  end.kind = Item::Kind::kSplitEnd;
  end.at = inside;
  end.in_chain = item.in_chain;
  end.name_index = item.name_index;
  return true;
}

// What goes ahead: a subdirectory (reached through `at`, then `path`, the
// last one goes) removed whole, files of a directory, or a directory split
// into parts, removed once they went.
struct Removal {
  enum class Kind { kWhole, kChainFiles, kFiles, kSplitEnd };
  Kind kind = Kind::kWhole;
  Place at;
  std::vector<const Node*> path;
  std::size_t begin = 0, end = 0;  // kChainFiles: [begin, end) of the current directory's names
  bool in_chain = false;           // a subdirectory of a chain directory itself
  std::size_t name_index = 0;
  bool gone = false;
};

// Adds the removals of what in `n` (reached by `base`) goes, in order.
void AddParts(const Node& n, const Removal& base, std::vector<Removal>& out) {
  for (const Node& part : n.parts) {
    Removal r = base;
    r.in_chain = false;
    r.path.push_back(&part);
    if (part.whole) {
      out.push_back(std::move(r));
    } else {
      AddParts(part, r, out);
    }
  }
}

// Removes the files of the open directory `dir`, each looked at again.
void RemoveFiles(Context& c, int dir) {
  struct statx dir_sx;
  if (statx(dir, "", AT_EMPTY_PATH, kLookMask, &dir_sx) != 0 || !TakesNow(c, dir_sx)) return;
  const int own = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return;
  Entries entries(own);
  while (const dirent64* d = entries.Next()) {
    if (c.halt.load(std::memory_order_relaxed)) break;
    struct statx sx;
    if (!LookAt(own, d->d_name, sx) || S_ISDIR(sx.stx_mode) || Unwritable(d->d_name)) continue;
    if (!FileGoes(c, own, dir_sx, d->d_name, sx)) {
      c.halt = true;  // changed since the survey: the walk meets it in its place
      break;
    }
    if (!Unlink(c, own, d->d_name, sx)) {
      c.halt = true;
      break;
    }
  }
  close(own);
}

void Remove(Context& c, std::vector<ChainDirectory>& chain, Removal& r) {
  std::vector<int> opened;
  int dir = Reach(c, chain, r.at, opened);
  if (dir < 0) {
    CloseAll(opened);
    return;
  }
  switch (r.kind) {
    case Removal::Kind::kChainFiles: {
      ChainDirectory& at = chain[r.at.level];
      struct statx dir_sx;
      if (statx(dir, "", AT_EMPTY_PATH, kLookMask, &dir_sx) != 0 || !TakesNow(c, dir_sx)) break;
      for (std::size_t i = r.begin; i < r.end; ++i) {
        if (c.halt.load(std::memory_order_relaxed)) break;
        struct statx sx;
        if (!LookAt(dir, at.names[i], sx) || !FileGoes(c, dir, dir_sx, at.names[i], sx)) {
          c.halt = true;  // changed since the survey: the walk meets it in its place
          break;
        }
        if (!Unlink(c, dir, at.names[i], sx)) {
          c.halt = true;
          break;
        }
        at.removed[i] = 1;
      }
      break;
    }
    case Removal::Kind::kFiles: RemoveFiles(c, dir); break;
    case Removal::Kind::kWhole: {
      // Down to the directory that holds the one to remove.
      std::size_t length = r.at.path_length;
      for (std::size_t i = 0; i + 1 < r.path.size() && dir >= 0; ++i) {
        dir = StepDown(c, dir, r.path[i]->name, r.path[i]->sx, opened);
        length = ChildPathLength(length, r.path[i]->name.c_str());
      }
      if (dir < 0) break;
      const Node& last = *r.path.back();
      r.gone = RemoveWhole(c, dir, last.name.c_str(), last.sx,
                           ChildPathLength(length, last.name.c_str()));
      break;
    }
    case Removal::Kind::kSplitEnd: {
      // The split directory goes from its parent once it is empty, while
      // it is the one the survey saw.
      CloseAll(opened);
      Place parent = r.at;
      const Step step = parent.steps.back();
      parent.steps.pop_back();
      dir = Reach(c, chain, parent, opened);
      struct statx now;
      r.gone = dir >= 0 && LookAt(dir, step.name.c_str(), now) && SameEntry(now, step.sx) &&
               unlinkat(dir, step.name.c_str(), AT_REMOVEDIR) == 0;
      break;
    }
  }
  CloseAll(opened);
}

}  // namespace

void PurgeAhead(std::vector<ChainDirectory>& chain, const CurrentDirectory& current,
                host::ThreadBudget& budget, host::DescriptorCloser* closer) {
  for (ChainDirectory& d : chain) d.removed.assign(d.names.size(), 0);
  if (chain.empty() || budget.Threads() <= 1) return;
  Context c{current, geteuid(), closer};
  const unsigned extra = budget.Threads() - 1;

  // What the walk meets next, in its order.
  std::vector<Item> items;
  for (std::size_t level = 0; level < chain.size(); ++level) {
    const ChainDirectory& at = chain[level];
    Place here;
    here.level = level;
    here.path_length = at.path_length;
    if (level == 0) {
      for (std::size_t b = 0; b < at.names.size(); b += kFilesPerPart) {
        Item& item = items.emplace_back();
        item.kind = Item::Kind::kFiles;
        item.at = here;
        item.begin = b;
        item.end = std::min(at.names.size(), b + kFilesPerPart);
      }
    } else {
      for (std::size_t i = 0; i < at.names.size(); ++i) {
        Item& item = items.emplace_back();
        item.kind = Item::Kind::kSubdirectory;
        item.at = here;
        item.name = at.names[i];
        item.name_index = i;
        item.in_chain = true;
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
      item.at = here;
    }
  }
  // Too few subdirectories to share among the threads: the ones there are
  // are split into their parts, a few levels down at most.
  const auto subdirectories = [&] {
    return std::count_if(items.begin(), items.end(),
                         [](const Item& i) { return i.kind == Item::Kind::kSubdirectory; });
  };
  for (int round = 0; round < 3 && subdirectories() < 4 * static_cast<long>(budget.Threads());
       ++round) {
    std::vector<Item> split;
    for (Item& item : items)
      if (item.kind != Item::Kind::kSubdirectory || !Split(c, chain, item, split))
        split.push_back(std::move(item));
    items = std::move(split);
  }
  if (items.empty()) return;

  // The survey, in order on every thread; what comes after the first part
  // that stops is not looked at.
  // Lookups in one directory wait for each other too.
  const bool files_only = std::all_of(items.begin(), items.end(), [](const Item& i) {
    return i.kind == Item::Kind::kFiles || i.kind == Item::Kind::kUnknown;
  });
  std::atomic<std::size_t> next{0}, first_stop{items.size()};
  OnThreads(budget, files_only ? std::min(extra, kOneDirectoryExtra) : extra, [&] {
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
  // comes before the entry that stops. A split directory goes after its
  // parts, once they are all done.
  std::vector<Removal> removals, ends;
  const std::size_t stop = first_stop.load();
  for (std::size_t i = 0; i < items.size() && i <= stop; ++i) {
    const Item& item = items[i];
    Removal base;
    base.at = item.at;
    base.in_chain = item.in_chain;
    base.name_index = item.name_index;
    switch (item.kind) {
      case Item::Kind::kFiles:
        base.kind = Removal::Kind::kChainFiles;
        base.begin = item.begin;
        base.end = item.stop ? item.stop_at : item.end;
        if (base.end > base.begin) removals.push_back(std::move(base));
        break;
      case Item::Kind::kSubdirectory:
        if (!item.entered) break;
        base.path.push_back(&item.node);
        if (item.node.whole) {
          removals.push_back(std::move(base));
        } else {
          AddParts(item.node, base, removals);
        }
        break;
      case Item::Kind::kSplitFiles:
        if (item.stop) break;  // the walk erases them, up to the one that stops
        base.kind = Removal::Kind::kFiles;
        removals.push_back(std::move(base));
        break;
      case Item::Kind::kSplitEnd:
        base.kind = Removal::Kind::kSplitEnd;
        ends.push_back(std::move(base));
        break;
      case Item::Kind::kOwnFiles:
      case Item::Kind::kUnknown: break;
    }
  }
  if (removals.empty() && ends.empty()) return;
  // Nothing shows in which order these go, and the walk meets in its place
  // whatever one of them left: the subdirectories that go whole go in the
  // order of their inodes, which is about the order in which the file
  // system placed them, so that what they free lies close together (on a
  // disk that discards what it frees, many times faster than the host's
  // order of names, which scatters it).
  const auto inode = [](const Removal& r) -> std::uint64_t {
    return r.kind == Removal::Kind::kWhole ? r.path.back()->sx.stx_ino : 0;
  };
  std::stable_sort(removals.begin(), removals.end(),
                   [&](const Removal& a, const Removal& b) { return inode(a) < inode(b); });

  // Removals from one directory wait for each other on the host's lock
  // of that directory: when all there is to remove are the current
  // directory's files, more threads only wait longer.
  const bool one_directory =
      ends.empty() && std::all_of(removals.begin(), removals.end(), [](const Removal& r) {
        return r.kind == Removal::Kind::kChainFiles;
      });
  // The directories removed are freed by the closer's helpers once they
  // start: the removers leave their share free for them.
  unsigned removers = one_directory ? std::min(extra, kOneDirectoryExtra) : extra;
  if (closer && !one_directory) removers = std::min(removers, closer->PlacesBeside(budget));
  std::atomic<std::size_t> next_removal{0};
  OnThreads(budget, removers, [&] {
    for (;;) {
      const std::size_t i = next_removal.fetch_add(1);
      if (i >= removals.size() || c.halt.load()) return;
      Remove(c, chain, removals[i]);
    }
  });
  // The split directories, each after the ones inside it.
  for (Removal& r : ends)
    if (!c.halt.load()) Remove(c, chain, r);
  for (const std::vector<Removal>* list : {&removals, &ends})
    for (const Removal& r : *list)
      if (r.in_chain && r.gone && r.kind != Removal::Kind::kChainFiles && r.path.size() <= 1)
        chain[r.at.level].removed[r.name_index] = 1;
}

}  // namespace os2::linux_layer
