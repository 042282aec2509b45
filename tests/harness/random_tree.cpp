#include "harness/random_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/tree.h"

namespace harness {
namespace {

// splitmix64: the same numbers from the same seed on every host and with
// every standard library (the <random> distributions differ between them).
struct Rng {
  std::uint64_t state;
  std::uint32_t Next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }
  // Gives 0 to n - 1. For n of 0 or less it gives 0 without drawing, so the sequence does not move
  // on.
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    // The list must not be empty: Below(0) is 0, an element that would not be there.
    return from[static_cast<std::size_t>(Below(static_cast<int>(from.size())))];
  }
};

const std::vector<std::string> kFileRecords = {"0x1",  "0x2",  "0x4",  "0x6", "0x21",
                                               "0x22", "0x27", "0x20", "0x0"};
const std::vector<std::string> kDirRecords = {"0x2", "0x4", "0x12", "0x16", "0x10", "0x20"};
// The file records that no delete refuses (archive, none), and those of
// the records above that the OS/2 delete refuses.
const std::vector<std::string> kPlainFileRecords = {"0x20", "0x0"};
const std::vector<std::string> kStopRecords = {"0x1", "0x2", "0x4", "0x6", "0x21", "0x22", "0x27"};

// The attribute bits of a text record ("0x21"), 0 for none.
unsigned RecordBits(const std::string& record) {
  return record.rfind("0x", 0) == 0
             ? static_cast<unsigned>(std::strtoul(record.c_str() + 2, nullptr, 16))
             : 0;
}

// Where a tree's files that stop an OS/2 walk are (RandomTreeShape).
enum class Stops { None, Scattered, Placed };

// A name of one of the kinds that matter to the walk, made unique in its
// directory by `n` (the tree's running number).
std::string RandomName(Rng& rng, bool dir, int n) {
  const std::string num = std::to_string(n);
  // Directories of the kinds that stay keep everything below them: fewer
  // of those, so that most of a tree is there to be removed.
  const int kind = rng.Below(100);
  // The limits are cumulative. A directory that misses the first 60 gets a second chance of one
  // half, so about 60 + 40 / 2 = 80 in 100 directories have plain names, against 60 in 100 files.
  // That extra draw is made for such directories only.
  if (kind < 60 || (dir && rng.Chance(50))) return (dir ? "D" : "f") + num;
  if (kind < 68) return "." + std::string(dir ? "d" : "h") + num;  // never entered or deleted
  if (kind < 72) return "c:" + num;                                // never listed
  if (kind < 75) return "b\\" + num;                               // never listed
  if (kind < 81) return "\xc3\xa9t\xe9" + num;                     // high bytes as they are
  if (kind < 85) return "x\x01\x1b[" + num;                        // shown as "?"
  if (kind < 90) return "a b " + num;
  if (kind < 95) return "-v" + num;
  return std::string(static_cast<std::size_t>(30 + rng.Below(120)), 'L') + num;
}

struct Generator {
  Rng rng;
  const RandomTreeShape& shape;
  RandomTree tree;
  int made = 0;
  std::vector<std::size_t> files;  // indices of plain files, for hard links
  bool outside_linked = false;
  Stops stops = Stops::None;

  bool scattered() const { return stops == Stops::Scattered; }
  // A record and a mode for a plain file: any of them where stops are
  // scattered, else only those that every delete takes.
  void FileAttributes(RandomEntry& e, int record_chance, int read_only_chance) {
    if (rng.Chance(record_chance))
      e.dos_attrib = rng.Pick(scattered() ? kFileRecords : kPlainFileRecords);
    if (rng.Chance(read_only_chance) && scattered()) e.mode = 0444;
  }

  // A relative link is resolved from the directory that holds it, so one in a directory at depth 2
  // needs "../../" to reach the root.
  std::string Up(int depth) const {
    std::string up;
    for (int i = 0; i < depth; ++i) up += "../";
    return up;
  }

  void Directory(const std::string& rel, int depth) {
    // The root is never small, so that every tree has something to walk.
    const int width =
        depth == 0 ? 2 + rng.Below(shape.max_width - 1) : rng.Below(shape.max_width + 1);
    std::vector<std::string> names;
    for (int i = 0; i < width && made < shape.max_entries; ++i) {
      ++made;
      const int kind = rng.Below(100);
      RandomEntry e;
      const bool dir = kind < 40 && depth < shape.max_depth;
      std::string name = RandomName(rng, dir, made);
      e.rel = rel.empty() ? name : rel + "/" + name;
      if (dir) {
        e.kind = RandomEntry::Kind::Dir;
        if (rng.Chance(12)) e.dos_attrib = rng.Pick(kDirRecords);
        tree.entries.push_back(e);
        names.push_back(name);
        Directory(e.rel, depth + 1);
        continue;
      }
      if (kind < 78) {
        e.kind = RandomEntry::Kind::File;
        if (rng.Chance(40)) e.content = std::string(static_cast<std::size_t>(rng.Below(200)), 'x');
        FileAttributes(e, 25, 10);
        files.push_back(tree.entries.size());
      } else if (kind < 90) {
        e.kind = RandomEntry::Kind::Symlink;
        const int to = rng.Below(5);
        if (to == 0 && !names.empty())
          e.target = rng.Pick(names);
        else if (to == 1)
          e.target = rng.Chance(50) ? "." : "..";
        else if (to == 2)
          e.target = "nowhere";
        else
          e.target = Up(depth) + shape.outside_from_root + "/" + rng.Pick(shape.outside_names);
      } else if (kind < 95 && !files.empty()) {
        e.kind = RandomEntry::Kind::HardLink;
        e.target = tree.entries[rng.Pick(files)].rel;
      } else if (!outside_linked && !shape.outside_file.empty()) {
        e.kind = RandomEntry::Kind::OutsideHardLink;
        e.target = shape.outside_file;
        outside_linked = true;
      } else {
        e.kind = RandomEntry::Kind::File;
      }
      tree.entries.push_back(e);
      names.push_back(name);
    }
  }

  // A directory of hundreds of entries (where the programs take their
  // attribute lookups ahead on helper threads), below a directory of the
  // tree or the root: mostly plain files, some with records or read-only,
  // a few dot names and links out.
  void LargeDirectory() {
    std::vector<std::string> dirs = {""};
    for (const RandomEntry& e : tree.entries)
      if (e.kind == RandomEntry::Kind::Dir) dirs.push_back(e.rel);
    const std::string parent = rng.Pick(dirs);
    const int depth =
        parent.empty() ? 1 : 2 + static_cast<int>(std::count(parent.begin(), parent.end(), '/'));
    RandomEntry dir;
    dir.kind = RandomEntry::Kind::Dir;
    dir.rel = (parent.empty() ? "" : parent + "/") + "BIG" + std::to_string(++made);
    tree.entries.push_back(dir);
    const int count = shape.large_entries + rng.Below(shape.large_entries);
    for (int i = 0; i < count; ++i) {
      RandomEntry e;
      const int kind = rng.Below(100);
      e.rel = dir.rel + "/" + (kind < 2 ? ".e" : "e") + std::to_string(i);
      if (kind == 2) {
        e.kind = RandomEntry::Kind::Symlink;
        e.target = Up(depth) + shape.outside_from_root + "/" + rng.Pick(shape.outside_names);
      } else {
        FileAttributes(e, 10, 3);
        files.push_back(tree.entries.size());
      }
      tree.entries.push_back(e);
    }
  }

  // Plain files named "f" and a number in `dir`.
  void Files(const std::string& dir, int count) {
    for (int i = 0; i < count; ++i) {
      RandomEntry e;
      e.rel = dir + "/f" + std::to_string(++made);
      if (rng.Chance(30)) e.content = std::string(static_cast<std::size_t>(rng.Below(100)), 'y');
      tree.entries.push_back(e);
    }
  }

  // The row of sibling directories (RandomTreeShape::row_chance), each a
  // chain of one to three levels with files at each; a large one holds
  // tens of files a level, a small one a few.
  void Row() {
    std::vector<std::string> dirs = {"", ""};  // the root more often than any other
    for (const RandomEntry& e : tree.entries)
      if (e.kind == RandomEntry::Kind::Dir &&
          std::count(e.rel.begin(), e.rel.end(), '/') + 1 < shape.max_depth)
        dirs.push_back(e.rel);
    const std::string parent = rng.Pick(dirs);
    const int siblings = 4 + rng.Below(7);
    for (int i = 0; i < siblings; ++i) {
      RandomEntry top;
      top.kind = RandomEntry::Kind::Dir;
      top.rel = (parent.empty() ? "" : parent + "/") + "R" + std::to_string(++made);
      tree.entries.push_back(top);
      const bool large = rng.Chance(40);
      const int depth = 1 + rng.Below(3);
      std::vector<std::string> chain = {top.rel};
      for (int level = 0; level < depth; ++level) {
        Files(chain.back(), large ? 20 + rng.Below(60) : rng.Below(4));
        if (level + 1 < depth) {
          RandomEntry sub;
          sub.kind = RandomEntry::Kind::Dir;
          sub.rel = chain.back() + "/S" + std::to_string(++made);
          tree.entries.push_back(sub);
          chain.push_back(sub.rel);
        }
      }
      if (!rng.Chance(55)) continue;
      const std::string& at = rng.Pick(chain);
      RandomEntry failing;
      // A tree without stops keeps the failing directory alone.
      switch (stops == Stops::None ? 2 : rng.Below(3)) {
        case 0:
          if (shape.immutable) {
            failing.rel = at + "/i" + std::to_string(++made);
            failing.content = "kept";
            failing.immutable = true;
            break;
          }
          [[fallthrough]];
        case 1: failing.rel = at + "/" + shape.failing_file; break;
        default:
          failing.kind = RandomEntry::Kind::Dir;
          failing.rel = at + "/" + shape.failing_directory;
          tree.entries.push_back(failing);
          failing = RandomEntry{};
          failing.rel = at + "/" + shape.failing_directory + "/f" + std::to_string(++made);
          break;
      }
      tree.entries.push_back(failing);
    }
  }

  const RandomEntry* Find(const std::string& rel) const {
    for (const RandomEntry& e : tree.entries)
      if (e.rel == rel) return &e;
    return nullptr;
  }

  // Whether an OS/2 walk reaches the files of the directory `rel` ("" the
  // start): no directory down to it is a dot name, a name no search lists,
  // a system directory or a long name (its path would pass the
  // current-directory query).
  bool Reached(const std::string& rel) const {
    for (std::size_t from = 0; from < rel.size();) {
      const std::size_t end = std::min(rel.find('/', from), rel.size());
      const std::string name = rel.substr(from, end - from);
      const RandomEntry* dir = Find(rel.substr(0, end));
      if (!dir || name[0] == '.' || name.find_first_of(":\\") != std::string::npos ||
          name.size() > 20 || (RecordBits(dir->dos_attrib) & 0x4) != 0)
        return false;
      from = end + 1;
    }
    return true;
  }

  // One or two plain files that the walk reaches and that have no second
  // name are made to stop it, each by a record, its mode, the immutable
  // flag or the failing name, in a directory picked among those holding
  // such files: the start, the deepest of them, or any.
  void PlaceStops() {
    std::vector<std::string> dirs;                   // in the order made
    std::vector<std::vector<std::size_t>> files_in;  // plain files of each
    for (std::size_t i = 0; i < tree.entries.size(); ++i) {
      const RandomEntry& e = tree.entries[i];
      const std::size_t slash = e.rel.rfind('/');
      const std::string dir = slash == std::string::npos ? "" : e.rel.substr(0, slash);
      const std::string name = e.rel.substr(slash + 1);
      if (e.kind != RandomEntry::Kind::File || e.immutable ||
          name.find_first_of(":\\") != std::string::npos || name == shape.failing_file ||
          !Reached(dir) || Linked(e.rel))
        continue;
      const auto at = std::find(dirs.begin(), dirs.end(), dir);
      if (at == dirs.end()) {
        dirs.push_back(dir);
        files_in.push_back({i});
      } else {
        files_in[static_cast<std::size_t>(at - dirs.begin())].push_back(i);
      }
    }
    for (int n = rng.Chance(30) ? 2 : 1; n > 0 && !dirs.empty(); --n) {
      std::size_t pick = static_cast<std::size_t>(rng.Below(static_cast<int>(dirs.size())));
      const int where = rng.Below(4);
      const auto start = std::find(dirs.begin(), dirs.end(), std::string());
      if (where == 0 && start != dirs.end())  // the start's own files
        pick = static_cast<std::size_t>(start - dirs.begin());
      if (where == 1)
        for (std::size_t d = 0; d < dirs.size(); ++d)
          if (Depth(dirs[d]) > Depth(dirs[pick])) pick = d;
      RandomEntry& e = tree.entries[rng.Pick(files_in[pick])];
      const std::string dir = dirs[pick].empty() ? "" : dirs[pick] + "/";
      switch (rng.Below(4)) {
        case 0: e.dos_attrib = rng.Pick(kStopRecords); break;
        case 1: e.mode = 0444; break;
        case 2:
          if (shape.immutable) {
            e.immutable = true;
            break;
          }
          [[fallthrough]];
        default:
          if (!Find(dir + shape.failing_file))
            e.rel = dir + shape.failing_file;
          else
            e.dos_attrib = rng.Pick(kStopRecords);
          break;
      }
    }
  }

  static int Depth(const std::string& dir) {
    return dir.empty() ? 0 : 1 + static_cast<int>(std::count(dir.begin(), dir.end(), '/'));
  }

  // Whether a link names the entry `rel` (a file with a second name).
  bool Linked(const std::string& rel) const {
    return std::any_of(tree.entries.begin(), tree.entries.end(),
                       [&](const RandomEntry& o) { return o.target == rel; });
  }
};

// Byte-safe text for a failure message.
std::string Printable(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] void Fail(const std::string& what) {
  throw FixtureError(what + ": " + std::strerror(errno));
}

// Flags of one regular file, by a descriptor that follows no link.
bool SetFileFlags(const std::string& path, bool immutable) {
  // O_NONBLOCK keeps the open from waiting on a FIFO before fstat can rule it out.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  int flags = 0;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Changes the flags just read, so that the file's other flags survive.
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL));
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Only the harness's own temporary directories: a path below
// $TMPDIR/purgdir-test-* (or /tmp/purgdir-test-*), with no "." or "..".
bool InsideATestDirectory(const std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  // "/tmp/purgdir-test-ab/top" has a '/' after the prefix and passes; "/tmp/purgdir-test-ab" has
  // none and does not.
  for (std::string base : {std::string(tmp && *tmp ? tmp : "/tmp"), std::string("/tmp")}) {
    const std::string prefix = base + "/purgdir-test-";
    if (path.rfind(prefix, 0) != 0) continue;
    if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos) continue;
    if (path.find('/', prefix.size()) == std::string::npos) continue;  // the TempDir itself
    return true;
  }
  return false;
}

void SnapshotBelow(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (!d) Fail("opendir " + dir);
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  // Closed before the recursion, so that one directory is open at a time however deep the tree
  // goes.
  closedir(d);
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string path = root + "/" + r;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) Fail("lstat " + path);
    char mode[16];
    std::snprintf(mode, sizeof mode, " %04o ", static_cast<unsigned>(st.st_mode & 07777));
    std::string line;
    if (S_ISDIR(st.st_mode)) {
      line = r + "/";
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n < 0) Fail("readlink " + path);
      // readlink adds no terminating NUL, so the length comes from n. A link's line carries no
      // mode or record, and the link is not followed.
      out.push_back(r + "->" + std::string(target, static_cast<std::size_t>(n)));
      continue;
    } else {
      line = r + "=" + ReadFile(path);
    }
    out.push_back(line + mode + GetDosAttrib(path));
    if (S_ISDIR(st.st_mode)) SnapshotBelow(root, r, out);
  }
}

}  // namespace

RandomTree MakeRandomTree(std::uint32_t seed, const RandomTreeShape& shape) {
  Generator g{Rng{seed}, shape, RandomTree{seed, {}}, 0, {}, false, Stops::None};
  const int stops = g.rng.Below(100);
  g.stops = stops < shape.stopless_chance                            ? Stops::None
            : stops < shape.stopless_chance + shape.scattered_chance ? Stops::Scattered
                                                                     : Stops::Placed;
  g.Directory("", 0);
  if (g.rng.Chance(shape.large_chance)) g.LargeDirectory();
  if (g.rng.Chance(shape.row_chance)) g.Row();
  if (g.stops == Stops::Placed) g.PlaceStops();
  // One tree in five of those with scattered stops gets up to two
  // immutable files (a failure the walk cannot mend), but not one with a
  // second name: the link must come first.
  for (int i = 0;
       g.scattered() && shape.immutable && !g.files.empty() && i < 2 && g.rng.Chance(i ? 50 : 20);
       ++i) {
    RandomEntry& e = g.tree.entries[g.rng.Pick(g.files)];
    if (!g.Linked(e.rel)) e.immutable = true;
  }
  return g.tree;
}

bool RecordStopsOs2(const std::string& record) { return (RecordBits(record) & 0x7) != 0; }

std::string Describe(const RandomTree& tree) {
  std::string out = "random tree, seed " + std::to_string(tree.seed) + ":\n";
  for (const RandomEntry& e : tree.entries) {
    // Indexed by the value of the kind, so the order must follow RandomEntry::Kind.
    static const char* const kKinds[] = {"dir ", "file", "sym ", "hard", "out "};
    out += std::string("  ") + kKinds[static_cast<int>(e.kind)] + " " + Printable(e.rel);
    if (!e.target.empty()) out += " -> " + Printable(e.target);
    if (!e.content.empty()) out += " (" + std::to_string(e.content.size()) + " bytes)";
    if (!e.dos_attrib.empty()) out += " " + e.dos_attrib;
    if (e.mode) {
      char mode[24];
      std::snprintf(mode, sizeof mode, " mode %04o", e.mode & 07777U);
      out += mode;
    }
    if (e.immutable) out += " immutable";
    out += "\n";
  }
  return out;
}

ImmutableGuard::~ImmutableGuard() { ClearAll(); }

void ImmutableGuard::Add(const std::string& path) { paths_.push_back(path); }

// Results are ignored and the list is emptied either way, so a file already gone does no harm and
// a second call, such as the destructor's, finds nothing to do.
void ImmutableGuard::ClearAll() {
  for (const std::string& p : paths_)
    if (InsideATestDirectory(p)) SetFileFlags(p, false);
  paths_.clear();
}

bool MakeImmutable(const std::string& path, ImmutableGuard& guard) {
  if (!InsideATestDirectory(path)) return false;  // a flag is set in a test's own directory only
  guard.Add(path);
  return SetFileFlags(path, true);
}

void BuildRandomTree(const std::string& root, const std::string& outside, const RandomTree& tree,
                     ImmutableGuard& guard) {
  for (const RandomEntry& e : tree.entries) {
    const std::string path = root + "/" + e.rel;
    switch (e.kind) {
      case RandomEntry::Kind::Dir: MakeDir(path); break;
      case RandomEntry::Kind::File: MakeFile(path, e.content); break;
      case RandomEntry::Kind::Symlink: MakeSymlink(e.target, path); break;
      case RandomEntry::Kind::HardLink:
        if (link((root + "/" + e.target).c_str(), path.c_str()) != 0) Fail("link " + path);
        break;
      case RandomEntry::Kind::OutsideHardLink:
        if (link((outside + "/" + e.target).c_str(), path.c_str()) != 0) Fail("link " + path);
        break;
    }
    if (!e.dos_attrib.empty()) SetDosAttrib(path, e.dos_attrib);
    if (e.mode) Chmod(path, e.mode);
  }
  for (const RandomEntry& e : tree.entries) {
    if (!e.immutable) continue;
    MakeImmutable(root + "/" + e.rel, guard);
  }
}

std::vector<std::string> DetailedSnapshot(const std::string& root) {
  std::vector<std::string> out;
  SnapshotBelow(root, "", out);
  // readdir gives names in no fixed order; sorting makes two snapshots comparable.
  std::sort(out.begin(), out.end());
  return out;
}

bool SupportsImmutable(const std::string& dir) {
  const std::string probe = dir + "/.immutable-probe";
  MakeFile(probe);
  // Tried on a real file, since the answer depends on both the file system and the privileges of
  // the process.
  const bool ok = InsideATestDirectory(probe) && SetFileFlags(probe, true);
  // The flag must go before unlink, which fails on an immutable file.
  SetFileFlags(probe, false);
  unlink(probe.c_str());
  return ok;
}

}  // namespace harness
