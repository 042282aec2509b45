// bench-tree: builds one of the benchmark's tree shapes, fast, so that every
// timed run can start on a freshly made tree.
//
//   bench-tree SHAPE DIR COUNT
//
// DIR must not exist yet; it becomes the top of the shape. COUNT is the size
// of the shape (see below). The tool prints "files dirs bytes": the files
// and directories below DIR's parent that the shape holds (DIR included) and
// the sum of the files' sizes. Before it ends it flushes the file system
// (syncfs), so that write-back of the new tree does not run during the timed
// command that follows.
//
// Shapes:
//   flat        COUNT empty files in DIR
//   spread      COUNT small files, five per directory, COUNT/5 directories
//               (DIR included) in a tree of fan-out ten, filled breadth-first
//   attributed  spread, and one file in ten carries the attribute record
//               user.DOSATTRIB "0x20", one file in a hundred has no write
//               permission (mode 0444)
//   attributed-rw  attributed without the files lacking write permission
//   wide        COUNT subdirectories of DIR, one small file in each
//   deep        a chain of COUNT directories (DIR is the first), one small
//               file in each
//   data        COUNT files of 200 KiB in DIR
//   manifest    the real tree that the manifest FILE (tests/trees/*.tsv.gz)
//               records, with sparse files of the recorded sizes; in place
//               of COUNT, FILE. The totals are those that the DOS statistics
//               report for it: nothing whose name, or a name above it,
//               begins with "."; links count with their targets' lengths
//
//   bench-tree manifest DIR FILE

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/manifest.h"

namespace {

struct Totals {
  unsigned long long files = 0;
  unsigned long long dirs = 0;
  unsigned long long bytes = 0;
};

[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "bench-tree: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

// Content for every file; the largest file takes 200 KiB of it.
constexpr std::size_t kDataSize = 200 * 1024;
std::vector<char>& Content() {
  static std::vector<char> content = [] {
    std::vector<char> c(kDataSize);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>('a' + i % 26);
    return c;
  }();
  return content;
}

// Small files get sizes from 64 to a little over 4,000 bytes, the same every run.
std::size_t SmallSize(unsigned long long index) {
  return 64 + static_cast<std::size_t>((index * 2654435761ULL) % 4000ULL);
}

struct FileOptions {
  std::size_t size = 0;
  bool archive_record = false;
  bool read_only = false;
};

void MakeFile(int dirfd, const std::string& name, const FileOptions& options, Totals& totals) {
  int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create", name);
  std::size_t left = options.size;
  const char* data = Content().data();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n <= 0) Fail("write", name);
    left -= static_cast<std::size_t>(n);
    data += n;
  }
  if (options.archive_record && fsetxattr(fd, "user.DOSATTRIB", "0x20", 4, 0) != 0)
    Fail("set attribute record of", name);
  if (options.read_only && fchmod(fd, 0444) != 0) Fail("chmod", name);
  if (close(fd) != 0) Fail("close", name);
  totals.files += 1;
  totals.bytes += options.size;
}

int MakeDir(int dirfd, const std::string& name, Totals& totals) {
  if (mkdirat(dirfd, name.c_str(), 0755) != 0) Fail("mkdir", name);
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("open", name);
  totals.dirs += 1;
  return fd;
}

std::string Numbered(const char* prefix, unsigned long long n, const char* suffix) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%06llu%s", prefix, n, suffix);
  return buf;
}

void Flat(int top, unsigned long long count, Totals& totals) {
  for (unsigned long long i = 0; i < count; ++i)
    MakeFile(top, Numbered("f", i, ".txt"), {}, totals);
}

void Data(int top, unsigned long long count, Totals& totals) {
  FileOptions options;
  options.size = kDataSize;
  for (unsigned long long i = 0; i < count; ++i)
    MakeFile(top, Numbered("data", i, ".bin"), options, totals);
}

void Wide(int top, unsigned long long count, Totals& totals) {
  for (unsigned long long i = 0; i < count; ++i) {
    int fd = MakeDir(top, Numbered("w", i, ""), totals);
    FileOptions options;
    options.size = SmallSize(i);
    MakeFile(fd, "file.txt", options, totals);
    close(fd);
  }
}

void Deep(int top, unsigned long long count, Totals& totals) {
  int fd = dup(top);
  for (unsigned long long level = 0; level < count; ++level) {
    FileOptions options;
    options.size = SmallSize(level);
    MakeFile(fd, "file.txt", options, totals);
    if (level + 1 < count) {
      int next = MakeDir(fd, "d", totals);
      close(fd);
      fd = next;
    }
  }
  close(fd);
}

// Directory k (0 is the top) has parent (k - 1) / 10; paths are kept relative
// to the top so that no more than two descriptors are open at a time.
void Spread(int top, unsigned long long files, bool attributed, bool read_only_files,
            Totals& totals) {
  const unsigned long long per_dir = 5;
  const unsigned long long dirs = files / per_dir;
  std::vector<std::string> paths(dirs);
  unsigned long long file_index = 0;
  for (unsigned long long k = 0; k < dirs; ++k) {
    int fd;
    if (k == 0) {
      fd = dup(top);
    } else {
      const std::string& parent = paths[(k - 1) / 10];
      paths[k] = (parent.empty() ? "" : parent + "/") + Numbered("s", k, "");
      fd = MakeDir(top, paths[k], totals);
    }
    for (unsigned long long j = 0; j < per_dir; ++j, ++file_index) {
      FileOptions options;
      options.size = SmallSize(file_index);
      options.archive_record = attributed && file_index % 10 == 0;
      options.read_only = attributed && read_only_files && file_index % 100 == 55;
      MakeFile(fd, Numbered("f", file_index, ".dat"), options, totals);
    }
    close(fd);
  }
}

// The top is DIR, which exists already and is counted as a directory.
void FromManifest(const std::string& dir, const std::string& file, Totals& totals) {
  try {
    const harness::Manifest m = harness::ReadManifest(file);
    harness::RebuildManifest(m, dir);
    for (const auto& e : m.entries) {
      if (e.path[0] == '.' || e.path.find("/.") != std::string::npos) continue;
      if (e.kind == 'd') {
        totals.dirs += 1;
      } else {
        totals.files += 1;
        totals.bytes += e.kind == 'l' ? e.target.size() : e.size;
      }
    }
  } catch (const harness::ManifestError& e) {
    std::fprintf(stderr, "bench-tree: %s\n", e.what());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: bench-tree flat|spread|attributed|attributed-rw|wide|deep|data DIR COUNT\n"
                 "       bench-tree manifest DIR FILE\n");
    return 2;
  }
  const std::string shape = argv[1];
  const std::string dir = argv[2];
  if (shape == "manifest") {
    Totals totals;
    close(MakeDir(AT_FDCWD, dir, totals));
    FromManifest(dir, argv[3], totals);
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0 || syncfs(top) != 0) Fail("sync", dir);
    close(top);
    std::printf("%llu %llu %llu\n", totals.files, totals.dirs, totals.bytes);
    return 0;
  }
  char* end = nullptr;
  const unsigned long long count = std::strtoull(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0' || count == 0) {
    std::fprintf(stderr, "bench-tree: bad count %s\n", argv[3]);
    return 2;
  }

  Totals totals;
  int top = MakeDir(AT_FDCWD, dir, totals);
  if (shape == "flat") {
    Flat(top, count, totals);
  } else if (shape == "spread") {
    Spread(top, count, false, false, totals);
  } else if (shape == "attributed") {
    Spread(top, count, true, true, totals);
  } else if (shape == "attributed-rw") {
    Spread(top, count, true, false, totals);
  } else if (shape == "wide") {
    Wide(top, count, totals);
  } else if (shape == "deep") {
    Deep(top, count, totals);
  } else if (shape == "data") {
    Data(top, count, totals);
  } else {
    std::fprintf(stderr, "bench-tree: unknown shape %s\n", shape.c_str());
    return 2;
  }
  if (syncfs(top) != 0) Fail("sync", dir);
  close(top);
  std::printf("%llu %llu %llu\n", totals.files, totals.dirs, totals.bytes);
  return 0;
}
