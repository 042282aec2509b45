/*
 * Makes, lists and removes real directory trees for tests through POSIX calls, and turns a failed
 * call into a FixtureError carrying errno's text wherever a fixture cannot be built. The builders
 * create missing parents first, so lines and paths may come in any order. Snapshot and TempDir's
 * destructor share one traversal, Walk, and differ only in the callbacks they pass. Walk hands out
 * a parent descriptor and a single name, so the callbacks never need a path that grows with depth.
 */
#include "harness/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "harness/hand_over.h"

namespace harness {
namespace {

// Shared by the setters, the getter and the support probe, so the probe tests the very attribute
// that the tests rely on.
constexpr const char* kAttrName = "user.DOSATTRIB";

[[noreturn]] void Fail(const std::string& what) {
  throw FixtureError(what + ": " + std::strerror(errno));
}

struct Entry {
  std::string name;
  bool is_dir;
};

// The entries of an open directory, without "." and "..", in host order.
// Reads through a duplicate; `fd` stays open and usable.
std::vector<Entry> ReadEntries(int fd) {
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
  // stays open.
  int dup_fd = dup(fd);
  if (dup_fd < 0) Fail("dup");
  DIR* d = fdopendir(dup_fd);
  if (!d) Fail("fdopendir");
  // A duplicate shares its read position with the original; without the rewind, a second listing
  // of the same descriptor would start at the end.
  rewinddir(d);
  std::vector<Entry> out;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems report no type. The fallback does not follow links, so a link to a
    // directory counts as a leaf and is never entered.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({e->d_name, is_dir});
  }
  closedir(d);
  return out;
}

// Visits every entry below `root` depth first without recursion and with one
// open descriptor at a time, so trees deeper than PATH_MAX and deeper than
// the descriptor limit work. `pre` sees each directory before its contents
// (and may fix its mode so it can be read); `leaf` sees each non-directory;
// `post` sees each directory after its contents. Relative paths use '/'.
void Walk(
    const std::string& root, const std::function<void(int, const std::string&)>& pre,
    const std::function<void(int parent, const std::string& name, const std::string& rel)>& leaf,
    const std::function<void(int parent, const std::string& name, const std::string& rel)>& post) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("open " + root);
  pre(fd, "");
  // One directory on the path from the root to the current one. Its entries are read in full
  // before any callback removes them, so deletions cannot disturb the listing.
  struct Level {
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::string rel;  // "" for the root, else "A/B"
    std::string name;
  };
  std::vector<Level> stack;
  stack.push_back({ReadEntries(fd), 0, "", ""});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next < top.entries.size()) {
      // The index moves on before descending, so the loop resumes at the next sibling once the
      // child's level is popped.
      const Entry& e = top.entries[top.next++];
      std::string rel = top.rel.empty() ? e.name : top.rel + "/" + e.name;
      if (!e.is_dir) {
        leaf(fd, e.name, rel);
        continue;
      }
      int child = openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        // Perhaps unreadable: let `pre` fix the mode through the parent.
        if (fchmodat(fd, e.name.c_str(), 0700, 0) != 0) Fail("chmod " + rel);
        child = openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) Fail("open " + rel);
      }
      close(fd);
      fd = child;
      pre(fd, rel);
      std::string name = e.name;
      stack.push_back({ReadEntries(fd), 0, rel, name});
      continue;
    }
    Level done = std::move(stack.back());
    stack.pop_back();
    // The root gets no `post` call; its removal is left to the caller.
    if (stack.empty()) break;
    // `post` needs the parent's descriptor to act on the finished directory by name. For A/B below
    // the root, it is called with A open and "B", then with the root open and "A".
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) Fail("open .. of " + done.rel);
    close(fd);
    fd = parent;
    post(fd, done.name, done.rel);
  }
  close(fd);
}

// Makes each prefix that ends before a slash, but not the last component: "/t/A/F" makes "/t" and
// "/t/A". The search starts at 1 to skip the leading slash, and existing directories are accepted.
void MakeParents(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) < 0 && errno != EEXIST) Fail("mkdir " + dir);
  }
}

}  // namespace

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/purgdir-test-XXXXXX";
  if (!mkdtemp(templ.data())) Fail("mkdtemp");
  // Resolves symbolic links in the temporary root, so path() is the canonical path; if that fails,
  // the name from mkdtemp is kept.
  char* real = realpath(templ.c_str(), nullptr);
  path_ = real ? real : templ;
  std::free(real);
  AdoptTempDir(path_);
}

// Each directory gets mode 0700 before its entries are unlinked, since removing an entry needs
// write and search permission on its directory. Single failures are ignored, and the emptied root
// goes last.
TempDir::~TempDir() {
  ReleaseTempDir(path_);
  try {
    Walk(
        path_, [](int fd, const std::string&) { fchmod(fd, 0700); },
        [](int parent, const std::string& name, const std::string&) {
          unlinkat(parent, name.c_str(), 0);
        },
        [](int parent, const std::string& name, const std::string&) {
          unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        });
  } catch (const FixtureError&) {
    // Gone already, or beyond repair: nothing a destructor can do.
  }
  rmdir(path_.c_str());
}

std::string TempDir::operator/(const std::string& rel) const { return path_ + "/" + rel; }

// The added slash turns the last component into a parent too, so it is made as well, and an
// existing directory is no error.
void MakeDir(const std::string& path) { MakeParents(path + "/"); }

// Replaces the content of an existing file, but refuses a symbolic link as the last component.
void MakeFile(const std::string& path, const std::string& content) {
  MakeParents(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) Fail("create " + path);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from what is done.
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) Fail("write " + path);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// Extends an empty file without writing data, so a large size costs little disk space where sparse
// files are supported; it reads as zeros.
void MakeSizedFile(const std::string& path, std::size_t bytes) {
  MakeFile(path);
  if (truncate(path.c_str(), static_cast<off_t>(bytes)) < 0) Fail("truncate " + path);
}

void MakeSymlink(const std::string& target, const std::string& link) {
  MakeParents(link);
  if (symlink(target.c_str(), link.c_str()) < 0) Fail("symlink " + link);
}

void Chmod(const std::string& path, unsigned mode) {
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) < 0) Fail("chmod " + path);
}

void SetDosAttribRaw(const std::string& path, const std::string& bytes) {
  if (bytes.empty()) {
    // Removing a record that is not there counts as success.
    if (lremovexattr(path.c_str(), kAttrName) < 0 && errno != ENODATA) Fail("removexattr " + path);
    return;
  }
  if (lsetxattr(path.c_str(), kAttrName, bytes.data(), bytes.size(), 0) < 0)
    Fail("setxattr " + path);
}

void SetDosAttrib(const std::string& path, const std::string& text) { SetDosAttribRaw(path, text); }

std::string GetDosAttrib(const std::string& path) {
  char buf[256];
  ssize_t n = lgetxattr(path.c_str(), kAttrName, buf, sizeof buf);
  // Any failure gives "", including a missing path or a record longer than the buffer.
  if (n < 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

void MakeTree(const std::string& root, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    // The order of the tests decides mixed lines: "L->A/" is a link, "A=b/" a directory. Only the
    // first '=' splits, so "F=a=b" holds "a=b".
    if (auto arrow = line.find("->"); arrow != std::string::npos) {
      MakeSymlink(line.substr(arrow + 2), root + "/" + line.substr(0, arrow));
    } else if (!line.empty() && line.back() == '/') {
      MakeDir(root + "/" + line.substr(0, line.size() - 1));
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      MakeFile(root + "/" + line.substr(0, eq), line.substr(eq + 1));
    } else {
      MakeFile(root + "/" + line);
    }
  }
}

std::vector<std::string> ListOrder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open " + dir);
  std::vector<std::string> names;
  for (auto& e : ReadEntries(fd)) names.push_back(e.name);
  close(fd);
  return names;
}

std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> out;
  Walk(
      root, [](int, const std::string&) {},
      [&](int parent, const std::string& name, const std::string& rel) {
        char target[4096];
        // Succeeds only for symbolic links, so it also tells links from other leaves. It adds no
        // NUL, hence the explicit length.
        ssize_t n = readlinkat(parent, name.c_str(), target, sizeof target);
        if (n >= 0)
          out.push_back(rel + "->" + std::string(target, static_cast<std::size_t>(n)));
        else
          out.push_back(rel);
      },
      [&](int, const std::string&, const std::string& rel) { out.push_back(rel + "/"); });
  // Walk reports in host order, with directories after their contents. Sorting by bytes puts "A/"
  // before "A/F1", but "A.x" before both.
  std::sort(out.begin(), out.end());
  return out;
}

// A dangling symbolic link exists by this test.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      close(fd);
      Fail("read " + path);
    }
    if (n == 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return s;
}

// Tries a real write on a scratch file and removes it again; a directory where the file cannot be
// made throws instead of giving false.
bool SupportsUserXattr(const std::string& dir) {
  std::string probe = dir + "/.xattr-probe";
  MakeFile(probe);
  bool ok = lsetxattr(probe.c_str(), kAttrName, "0x20", 4, 0) == 0;
  unlink(probe.c_str());
  return ok;
}

int OpenDescriptorCount() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) Fail("open /proc/self/fd");
  // With only 0, 1 and 2 open, the listing also shows its own descriptor: four names counted, 3
  // returned.
  int n = 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n - 1;  // the listing's own descriptor
}

std::string EnterPrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("cannot make a private mount namespace (unshare: ") + std::strerror(errno) +
           "): the mount cases need root where mounts are allowed";
  // A new namespace's mounts can still propagate to the one it was copied from, so they are made
  // private, recursively. This must follow unshare, or it would change the original namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make the mounts private (mount: ") + std::strerror(errno) + ")";
  return "";
}

}  // namespace harness
