/*
 * Turns gzip-compressed, TAB-separated text into a checked list of entries and makes that list
 * real below a temporary directory. ReadManifest inflates the file and hands the text to
 * ParseManifest, which runs ParseEntry on each entry line together with a map of the paths
 * accepted so far. RebuildManifest leans on those checks (parents first, no path twice, no "..")
 * and does not repeat them, so a Manifest filled by hand must keep them too. ManifestSnapshot
 * works out the expected listing without touching the disk, and shares RebuiltTarget with the
 * rebuild so that both agree on link targets.
 */
#include "harness/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace harness {
namespace {

[[noreturn]] void Bad(const std::string& source, std::size_t line, const std::string& why) {
  throw ManifestError(source + ":" + std::to_string(line) + ": " + why);
}

[[noreturn]] void Failed(const std::string& what) {
  throw ManifestError("rebuilding the manifest: " + what + ": " + std::strerror(errno));
}

// N TABs give N + 1 fields and empty ones are kept: "l\t0777\t0\tL\t" gives five, the last one
// empty, which lets ParseEntry see a target that is blank.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

// "%25", "%09" and "%0A" back to '%', TAB and LF; any other '%' is an error.
bool Decode(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Near the end of the text substr gives fewer than two characters, down to none after a final
    // '%', and those match no code: "A%2" yields "2" and is refused.
    const std::string code = in.substr(i + 1, 2);
    if (code == "25")
      out += '%';
    else if (code == "09")
      out += '\t';
    else if (code == "0A" || code == "0a")
      out += '\n';
    else
      return false;
    // Skips the two digits; the loop's own step skips the '%'. Decoded text is not looked at
    // again, so "%2509" becomes "%09", not a TAB.
    i += 2;
  }
  return true;
}

// A path that stays below the top: relative, no empty, "." or ".." names.
bool Contained(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = path.find('/', from);
    std::string name =
        path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    // A doubled or trailing slash shows up as an empty name: "A//F" and "A/" both fail here.
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string::npos) return true;
    from = slash + 1;
  }
}

std::string Parent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

ManifestEntry ParseEntry(const std::string& line, const std::string& source, std::size_t number,
                         const std::map<std::string, char>& kinds) {
  const std::vector<std::string> f = SplitTabs(line);
  if (f.size() != 4 && f.size() != 5)
    Bad(source, number, "expected 4 or 5 TAB-separated fields, found " + std::to_string(f.size()));
  ManifestEntry e;
  if (f[0].size() != 1 || std::strchr("dfl", f[0][0]) == nullptr)
    Bad(source, number, "kind \"" + f[0] + "\" is none of d, f, l");
  e.kind = f[0][0];
  // Five digits can still exceed the permission bits, hence the range test after the conversion:
  // "00755" passes, "10000" is 4096 and is refused.
  if (f[1].empty() || f[1].size() > 5 || f[1].find_first_not_of("01234567") != std::string::npos)
    Bad(source, number, "mode \"" + f[1] + "\" is not an octal number of permission bits");
  e.mode = static_cast<unsigned>(std::strtoul(f[1].c_str(), nullptr, 8));
  if (e.mode > 07777) Bad(source, number, "mode \"" + f[1] + "\" has more than permission bits");
  // Nineteen nines are still below 2^64, so strtoull cannot overflow; the digit test also keeps
  // out the sign that it would accept.
  if (f[2].empty() || f[2].size() > 19 || f[2].find_first_not_of("0123456789") != std::string::npos)
    Bad(source, number, "size \"" + f[2] + "\" is not a decimal number");
  e.size = std::strtoull(f[2].c_str(), nullptr, 10);
  if (e.kind != 'f' && e.size != 0) Bad(source, number, "a directory or link with a size");
  if (!Decode(f[3], e.path)) Bad(source, number, "path \"" + f[3] + "\" has a bad % escape");
  if (!Contained(e.path))
    Bad(source, number, "path \"" + f[3] + "\" does not stay below the tree's top");
  if (kinds.count(e.path)) Bad(source, number, "path \"" + f[3] + "\" is listed twice");
  const std::string parent = Parent(e.path);
  if (!parent.empty()) {
    // A link does not count as a parent, so no accepted path passes through one.
    auto it = kinds.find(parent);
    if (it == kinds.end() || it->second != 'd')
      Bad(source, number, "the parent of \"" + f[3] + "\" is not a directory listed before it");
  }
  if (e.kind == 'l') {
    if (f.size() != 5 || f[4].empty()) Bad(source, number, "a link without a target");
    if (!Decode(f[4], e.target)) Bad(source, number, "target \"" + f[4] + "\" has a bad % escape");
  } else if (f.size() == 5) {
    Bad(source, number, "a target on an entry that is no link");
  }
  return e;
}

// The top must be a directory of a test's own: below $TMPDIR or /tmp, and
// not one of those themselves.
void CheckTop(const std::string& top) {
  // Links and ".." are resolved first, so that the prefix test below judges where the directory
  // really is.
  char* real = realpath(top.c_str(), nullptr);
  if (!real) Failed("resolve " + top);
  const std::string path = real;
  std::free(real);
  std::vector<std::string> bases = {"/tmp"};
  if (const char* t = std::getenv("TMPDIR"); t && *t) {
    if (char* r = realpath(t, nullptr)) {
      bases.emplace_back(r);
      std::free(r);
    }
  }
  // With the base "/tmp", "/tmp/x" passes, "/tmp" is too short, and "/tmpx/y" has no '/' right
  // after the base.
  for (const auto& base : bases)
    if (base != "/" && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
        path[base.size()] == '/')
      return;
  throw ManifestError("rebuilding the manifest: refusing " + path +
                      ": not inside a temporary directory");
}

}  // namespace

Manifest ParseManifest(const std::string& text, const std::string& source) {
  Manifest m;
  std::map<std::string, char> kinds;
  std::size_t number = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) Bad(source, number + 1, "the last line has no line end");
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    ++number;
    if (line.empty()) Bad(source, number, "an empty line");
    if (line[0] == '#') {
      if (number == 1) m.title = line.substr(line.rfind("# ", 0) == 0 ? 2 : 1);
      continue;
    }
    ManifestEntry e = ParseEntry(line, source, number, kinds);
    // Noted only once the line is accepted, and before the move below takes the path out of e.
    kinds[e.path] = e.kind;
    m.entries.push_back(std::move(e));
  }
  if (m.entries.empty()) Bad(source, number, "no entries");
  return m;
}

Manifest ReadManifest(const std::string& gz_path) {
  gzFile gz = gzopen(gz_path.c_str(), "rb");
  if (!gz) throw ManifestError(gz_path + ": cannot open: " + std::strerror(errno));
  std::string text;
  char buf[65536];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  // A stream cut short shows as Z_BUF_ERROR once its data is read.
  int code = Z_OK;
  // Message, code and mode are fetched before gzclose, which frees what they come from; the throws
  // wait until after it, so that the handle is released.
  const std::string why = gzerror(gz, &code);
  // gzread hands uncompressed input through unchanged, so without this plain text would pass as a
  // manifest.
  const bool plain = gzdirect(gz) != 0;
  gzclose(gz);
  if (n < 0 || (code != Z_OK && code != Z_STREAM_END))
    throw ManifestError(gz_path + ": not a whole gzip stream: " + why);
  if (plain) throw ManifestError(gz_path + ": not gzip-compressed");
  return ParseManifest(text, gz_path);
}

std::string RebuiltTarget(const ManifestEntry& e, const RebuildOptions& options) {
  // The target brings its own leading slash: "/t/abs" and "/etc/x" give "/t/abs/etc/x". Relative
  // targets stay as recorded, even those that climb with "..".
  if (!options.absolute_targets_under.empty() && !e.target.empty() && e.target[0] == '/')
    return options.absolute_targets_under + e.target;
  return e.target;
}

std::string SnapshotLine(const ManifestEntry& e, const RebuildOptions& options) {
  if (e.kind == 'd') return e.path + "/";
  if (e.kind == 'l') return e.path + "->" + RebuiltTarget(e, options);
  return e.path;
}

std::vector<std::string> ManifestSnapshot(const Manifest& m, const RebuildOptions& options) {
  std::vector<std::string> out;
  out.reserve(m.entries.size());
  for (const auto& e : m.entries) out.push_back(SnapshotLine(e, options));
  std::sort(out.begin(), out.end());
  return out;
}

void RebuildManifest(const Manifest& m, const std::string& top, const RebuildOptions& options) {
  CheckTop(top);
  const int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) Failed("open " + top);
  // Every parent is a directory made here (the parser checked that each
  // one is listed as a directory before its children), so the paths below
  // the top reach nothing else; the last name is never followed.
  for (const auto& e : m.entries) {
    const char* path = e.path.c_str();
    if (e.kind == 'd') {
      // mkdirat fails on a name that exists, as do symlinkat and openat with O_EXCL, so a top that
      // already holds a listed path stops the rebuild.
      if (mkdirat(dir, path, 0700) != 0) Failed("mkdir " + e.path);
    } else if (e.kind == 'l') {
      if (symlinkat(RebuiltTarget(e, options).c_str(), dir, path) != 0) Failed("symlink " + e.path);
    } else {
      int fd = openat(dir, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) Failed("create " + e.path);
      // ftruncate grows the new file without writing data, which leaves it sparse. fchmod sets the
      // mode outright, since the umask filters the one given to openat.
      const bool ok = ftruncate(fd, static_cast<off_t>(e.size)) == 0 &&
                      fchmod(fd, static_cast<mode_t>(e.mode & 01777)) == 0;
      close(fd);
      if (!ok) Failed("size or mode of " + e.path);
    }
  }
  // Children before their parents, so that a directory's own mode never
  // stands in the way of the entries below it. Set-id bits are not given.
  for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it)
    if (it->kind == 'd' &&
        fchmodat(dir, it->path.c_str(), static_cast<mode_t>(it->mode & 01777), 0) != 0)
      Failed("chmod " + it->path);
  close(dir);
}

}  // namespace harness
