#include "harness/hand_over.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "harness/tree.h"

namespace harness {
namespace {

constexpr char kTempPrefix[] = "purgdir-test-";

// Where an entry is: its file system, mount and inode.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t mnt = 0;
  bool operator==(const Identity&) const = default;
};

// What the hand-over needs to know of one entry, without following it.
struct Entry {
  Identity id;
  mode_t mode = 0;
  uid_t uid = 0;
  nlink_t nlink = 0;
};

// The names met so far (directory inode, name) of each file with several
// names, by inode: such a file is handed over once every one of its names
// has been met, for then none of them lies outside what is handed over.
using Names = std::map<std::pair<dev_t, ino_t>, std::set<std::pair<ino_t, std::string>>>;

// The adopted temporary directories, by path, with the identity each had
// when mkdtemp made it: a directory put in its place is not the harness's.
std::map<std::string, Identity>& Adopted() {
  static std::map<std::string, Identity> dirs;
  return dirs;
}

// Who the hand-over in progress gives entries to.
uid_t recipient = kUserId;

// A descriptor closed when it goes, on a refusal or failure too.
struct Held {
  int fd = -1;
  ~Held() {
    if (fd >= 0) close(fd);
  }
  void Reset(int next) {
    if (fd >= 0) close(fd);
    fd = next;
  }
};

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw FixtureError("hand-over to the user refused for \"" + path + "\": " + why);
}

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw FixtureError("hand-over of \"" + path + "\": " + what + ": " + std::strerror(errno));
}

// `name` relative to `dir` ("" for `dir` itself), never through a link.
bool Look(int dir, const char* name, Entry& e) {
  struct statx sx {};
  int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
  if (statx(dir, name, flags,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_NLINK | STATX_INO | STATX_MNT_ID, &sx) != 0)
    return false;
  e.id = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino,
          (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0};
  e.mode = sx.stx_mode;
  e.uid = sx.stx_uid;
  e.nlink = sx.stx_nlink;
  return true;
}

// An immutable or append-only file or directory: even root cannot change
// its owner, and the test that made it wants it as it is.
bool Unchangeable(int dir, const char* name, mode_t mode) {
  if (!S_ISREG(mode) && !S_ISDIR(mode)) return false;
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool locked =
      ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
  close(fd);
  return locked;
}

// Gives one entry to the user if root owns it. A file with other names
// waits for the last of them: one may be a canary outside the tree.
void Give(int dir, ino_t dir_ino, const char* name, const Entry& e, const std::string& shown,
          Names& names) {
  if (e.uid != 0) return;
  if (!S_ISDIR(e.mode) && e.nlink > 1) {
    auto& met = names[{e.id.dev, e.id.ino}];
    met.insert({dir_ino, name});
    if (met.size() < e.nlink) return;
  }
  if (fchownat(dir, name, recipient, kUserGroup,
               AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH)) == 0)
    return;
  if (errno == EPERM && Unchangeable(dir, *name ? name : ".", e.mode)) return;
  Fail(shown, "chown");
}

// Opens the subdirectory `name` of `dir`, which must still be `expected`.
int OpenSubdir(int dir, const std::string& name, const Identity& expected,
               const std::string& shown) {
  int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail(shown, "open");
  Entry now;
  if (!Look(fd, "", now) || !(now.id == expected)) {
    close(fd);
    Refuse(shown, "the directory changed while it was handed over");
  }
  return fd;
}

// Gives the open directory `fd` and its entries that are not directories
// to the user; returns its subdirectories on the mount `mount`.
std::vector<std::string> VisitDir(int fd, const Identity& mount, const std::string& shown,
                                  Names& names) {
  Entry self;
  if (!Look(fd, "", self)) Fail(shown, "statx");
  Give(fd, 0, "", self, shown, names);
  // Read through a duplicate, closed with the listing.
  struct Listing {
    DIR* d = nullptr;
    ~Listing() {
      if (d) closedir(d);
    }
  } listing;
  Held copy{dup(fd)};
  if (copy.fd < 0) Fail(shown, "dup");
  listing.d = fdopendir(copy.fd);
  if (!listing.d) Fail(shown, "fdopendir");
  copy.fd = -1;  // the listing's now
  std::vector<std::string> subdirs;
  while (dirent* de = readdir(listing.d)) {
    const char* name = de->d_name;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
    Entry e;
    if (!Look(fd, name, e)) Fail(shown + "/" + name, "statx");
    if (S_ISDIR(e.mode)) {
      // Another file system or mount (a bind mount too) is not the tree's.
      if (e.id.dev == mount.dev && e.id.mnt == mount.mnt) subdirs.push_back(name);
      continue;
    }
    Give(fd, self.id.ino, name, e, shown + "/" + name, names);
  }
  return subdirs;
}

// The whole tree below the open directory `top`, depth first, without
// recursion and with one descriptor open at a time, so that trees deeper
// than PATH_MAX and than the descriptor limit are handed over too. The way
// up by ".." must arrive where the walk came from.
void HandOverTree(int top, const std::string& path, Names& names) {
  Entry start;
  if (!Look(top, "", start)) Fail(path, "statx");
  struct Level {
    Identity id;
    std::string shown;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
  };
  Held cur{dup(top)};
  if (cur.fd < 0) Fail(path, "dup");
  std::vector<Level> stack;
  stack.push_back({start.id, path, VisitDir(cur.fd, start.id, path, names)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next < level.subdirs.size()) {
      const std::string& name = level.subdirs[level.next++];
      const std::string shown = level.shown + "/" + name;
      Entry e;
      if (!Look(cur.fd, name.c_str(), e)) Fail(shown, "statx");
      if (!S_ISDIR(e.mode)) Refuse(shown, "no longer a directory");
      cur.Reset(OpenSubdir(cur.fd, name, e.id, shown));
      stack.push_back({e.id, shown, VisitDir(cur.fd, start.id, shown, names)});
      continue;
    }
    const std::string done = level.shown;
    stack.pop_back();
    if (stack.empty()) break;
    int parent = openat(cur.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) Fail(done + "/..", "open");
    cur.Reset(parent);
    Entry up;
    if (!Look(cur.fd, "", up) || !(up.id == stack.back().id))
      Refuse(done, "its \"..\" is not the directory the walk came from");
  }
}

std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  char* real = realpath(base.c_str(), nullptr);
  if (real) base = real;
  std::free(real);
  return base;
}

// The adopted temporary directory that holds `path`, checked: a directory
// directly in $TMPDIR (or /tmp) with the harness's prefix.
std::map<std::string, Identity>::const_iterator Owner(const std::string& path) {
  const auto& dirs = Adopted();
  for (auto it = dirs.begin(); it != dirs.end(); ++it) {
    const std::string& dir = it->first;
    if (path == dir || path.rfind(dir + "/", 0) == 0) {
      const std::size_t slash = dir.rfind('/');
      const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
      if (dir == "/" || parent != TempBase() ||
          dir.compare(slash + 1, std::strlen(kTempPrefix), kTempPrefix) != 0)
        Refuse(path, "\"" + dir + "\" is not a temporary directory of the harness");
      return it;
    }
  }
  Refuse(path, "not inside a temporary directory that this test process made");
}

// The names of `rel` ("A/B/C"): no empty name, no "." or "..".
std::vector<std::string> Split(const std::string& path, const std::string& rel) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= rel.size()) {
    std::size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    std::string name = rel.substr(at, end - at);
    if (name.empty() || name == "." || name == "..")
      Refuse(path, "not a plain path (empty, \".\" or \"..\" names)");
    names.push_back(name);
    at = end + 1;
  }
  return names;
}

void HandOverOne(const std::string& path, Names& links) {
  if (path.empty()) Refuse(path, "empty path");
  if (path == "/") Refuse(path, "the host's root");
  if (path[0] != '/') Refuse(path, "not an absolute path");
  auto owner = Owner(path);
  const std::string& dir = owner->first;

  Held cur{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (cur.fd < 0) Fail(dir, "open");
  Entry top;
  // By device and inode: a mount namespace of its own (EnterPrivateMounts)
  // gives the same directory other mount ids.
  if (!Look(cur.fd, "", top) || top.id.dev != owner->second.dev || top.id.ino != owner->second.ino)
    Refuse(path, "\"" + dir + "\" is no longer the directory mkdtemp made");
  // mkdtemp makes 0700: the user must be able to pass through.
  if (!(top.mode & S_IXOTH) && fchmod(cur.fd, (top.mode & 07777) | S_IXOTH) != 0)
    Fail(dir, "chmod o+x");
  if (path == dir) return HandOverTree(cur.fd, path, links);

  const std::vector<std::string> names = Split(path, path.substr(dir.size() + 1));
  // Down to the parent of the last name, never through a link.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    int next = openat(cur.fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) Refuse(path, "a name on the way is not a directory");
      Fail(path, "open " + names[i]);
    }
    cur.Reset(next);
  }
  const std::string& last = names.back();
  Entry e;
  if (!Look(cur.fd, last.c_str(), e)) Fail(path, "statx");
  if (S_ISLNK(e.mode)) Refuse(path, "a symbolic link");
  if (S_ISDIR(e.mode)) {
    Held tree{OpenSubdir(cur.fd, last, e.id, path)};
    HandOverTree(tree.fd, path, links);
    return;
  }
  Entry parent;
  if (!Look(cur.fd, "", parent)) Fail(path, "statx ..");
  Give(cur.fd, parent.id.ino, last.c_str(), e, path, links);
}

}  // namespace

bool CanSwitchUser() { return geteuid() == 0; }

bool RunsAsUser() {
  const char* on = std::getenv(kAsUserSwitch);
  return on && std::strcmp(on, "1") == 0 && CanSwitchUser();
}

namespace {

// Whether some process runs as `uid`.
bool InUse(uid_t uid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool used = false;
  while (const dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    struct stat st;
    const std::string dir = std::string("/proc/") + e->d_name;
    if (stat(dir.c_str(), &st) == 0 && st.st_uid == uid) used = true;
  }
  closedir(proc);
  return used;
}

}  // namespace

uid_t SoleUserId() {
  static uid_t chosen = 0;
  if (chosen != 0) return chosen;
  const auto first = static_cast<uid_t>(getpid() % 10000);
  for (uid_t i = 0; i < 10000 && chosen == 0; ++i) {
    const uid_t uid = 50000 + (first + i) % 10000;
    if (!InUse(uid)) chosen = uid;
  }
  if (chosen == 0) throw FixtureError("no user id in 50000-59999 is free");
  return chosen;
}

void AdoptTempDir(const std::string& path) {
  Entry e;
  if (!Look(AT_FDCWD, path.c_str(), e)) return;  // never handed over then
  Adopted()[path] = e.id;
}

void ReleaseTempDir(const std::string& path) { Adopted().erase(path); }

void HandOver(const std::vector<std::string>& paths, uid_t owner) {
  recipient = owner;
  Names links;
  for (const auto& path : paths) HandOverOne(path, links);
}

void HandOver(const std::string& path) { HandOver(std::vector<std::string>{path}); }

}  // namespace harness
