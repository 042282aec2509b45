#include "dos/services/remains.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/attribute_record.h"

namespace remains {
namespace {

thread_local int last_host_errno = 0;

// The mount id of the entry `name` of `dir_fd` ("" for `dir_fd` itself), or
// its device where the host gives no mount id.
std::uint64_t MountOf(int dir_fd, const char* name) {
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
  if (::statx(dir_fd, name, flags, STATX_MNT_ID, &sx) != 0) return 0;
  if (sx.stx_mask & STATX_MNT_ID) return sx.stx_mnt_id;
  return (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
}

// One directory being scanned: its descriptor and the names it held.
struct Frame {
  int fd = -1;
  std::size_t index = kAtStart;  // its entry; kAtStart for the start
  std::vector<std::string> names;
  std::size_t next = 0;
};

// The names of the directory `fd` (which it keeps), "." and ".." left out.
std::vector<std::string> NamesOf(int fd) {
  std::vector<std::string> names;
  const int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

void SawHostErrno(int host_errno) { last_host_errno = host_errno; }
int LastHostErrno() { return last_host_errno; }
void ClearHostErrno() { last_host_errno = 0; }

void FailureLog::IndexByPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  indexed_ = true;
}

std::uint32_t FailureLog::Note(Failure failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(std::move(failure));
  if (!indexed_) return static_cast<std::uint32_t>(failures_.size());
  const Failure& f = failures_.back();
  const auto it = standing_.find(f.path);
  if (it == standing_.end() || f.host_errno != 0 || failures_[it->second].host_errno == 0)
    standing_[f.path] = failures_.size() - 1;
  if (f.unreached) unreached_[f.path] = true;
  return static_cast<std::uint32_t>(failures_.size());
}

bool FailureLog::Get(std::uint32_t id, Failure& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id == 0 || id > failures_.size()) return false;
  out = failures_[id - 1];
  return true;
}

bool FailureLog::Find(const std::string& path, Failure& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = standing_.find(path);
  if (it == standing_.end()) return false;
  out = failures_[it->second];
  out.unreached = unreached_.count(path) != 0;
  return true;
}

FailureLog& RunFailures() {
  static FailureLog log;
  return log;
}

std::string AttributeWords(std::uint8_t attributes) {
  std::string words;
  const std::pair<std::uint8_t, const char*> kWords[] = {
      {0x01, "read-only"}, {0x02, "hidden"}, {0x04, "system"}};
  for (const auto& [bit, word] : kWords) {
    if (!(attributes & bit)) continue;
    if (!words.empty()) words += ", ";
    words += word;
  }
  return words;
}

std::string ReasonText(const Failure& failure) {
  if (failure.host_errno == 0) return failure.attributes;
  return std::string(std::strerror(failure.host_errno)) + " (" + std::to_string(failure.number) +
         ")";
}

std::string FailedReason(const Failure& failure) {
  const int e = failure.host_errno ? failure.host_errno : EACCES;
  const char* name = ::strerrorname_np(e);
  return std::string("failed:") + (name ? name : std::to_string(e).c_str()) + ":" +
         std::to_string(failure.number);
}

std::string PercentEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::vector<Entry> ScanLeft(const std::string& start_path) {
  std::vector<Entry> entries;
  const int start_fd = ::open(start_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start_fd < 0) return entries;
  const std::uint64_t start_mount = MountOf(start_fd, "");
  std::vector<Frame> frames;
  frames.push_back(Frame{start_fd, kAtStart, NamesOf(start_fd)});
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.names.size()) {
      ::close(top.fd);
      frames.pop_back();
      continue;
    }
    const std::string name = top.names[top.next++];
    struct stat st;
    if (::fstatat(top.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    Entry e;
    e.name = name;
    e.parent = top.index;
    e.relative = top.index == kAtStart ? name : entries[top.index].relative + "/" + name;
    e.directory = S_ISDIR(st.st_mode);
    e.other_mount = MountOf(top.fd, name.c_str()) != start_mount;
    e.attributes = host::EntryAttributes(e.directory, st.st_mode,
                                         host::ReadAttributeRecord(top.fd, name.c_str(), false));
    const int parent_fd = top.fd;
    entries.push_back(std::move(e));
    if (!entries.back().directory || entries.back().other_mount) continue;
    const int fd =
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // listed alone
    Frame child{fd, entries.size() - 1, NamesOf(fd)};
    frames.push_back(std::move(child));
  }
  return entries;
}

void GiveReasons(std::vector<Entry>& entries, const std::string& start_path, const KeptByRule& kept,
                 const FailureLog& log) {
  static const char kNotReached[] = "not-reached";
  static const char kFailed[] = "failed";
  const std::string prefix = start_path == "/" ? "/" : start_path + "/";
  // Parents come before what they hold: a rule, or a directory the walk
  // could not look into, passes down; the rest is decided below.
  std::vector<const char*> passed(entries.size(), nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    const char* from_parent = e.parent == kAtStart ? nullptr : passed[e.parent];
    Failure f;
    const bool failed = log.Find(prefix + e.relative, f);
    if (const char* rule = kept(e)) {
      e.reason = passed[i] = rule;
    } else if (from_parent) {
      e.reason = passed[i] = from_parent;
    } else if (e.other_mount) {
      e.reason = "mount-point";
    } else if (failed && (!e.directory || f.unreached)) {
      e.reason = kFailed;
      e.failed = FailedReason(f);
      if (e.directory) passed[i] = kNotReached;
    } else if (e.directory) {
      // What it holds decides: below.
      if (failed) e.failed = FailedReason(f);
    } else {
      e.reason = kNotReached;
    }
  }
  // What holds anything that stays for a reason of its own stays for it;
  // a directory nothing reached, or whose removal alone failed, is that.
  std::vector<bool> holds(entries.size(), false);
  for (std::size_t i = entries.size(); i-- > 0;) {
    Entry& e = entries[i];
    if (!e.reason) {
      if (holds[i])
        e.reason = "holds-kept";
      else
        e.reason = e.failed.empty() ? kNotReached : kFailed;
    }
    if (e.parent != kAtStart && std::strcmp(e.reason, kNotReached) != 0) holds[e.parent] = true;
  }
}

std::string ReportText(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    text += e.failed.empty() || std::strcmp(e.reason, "failed") != 0 ? e.reason : e.failed;
    text += '\t';
    text += PercentEncoded(e.relative);
    text += '\n';
  }
  return text;
}

std::string ReportPath(const std::string& setting, const std::string& cwd) {
  if (setting.empty()) return "";
  std::string path = setting[0] == '/' ? setting : cwd + "/" + setting;
  // A name that is a directory's own ("." or "..") is that directory.
  const std::size_t last = path.find_last_not_of('/');
  if (last == std::string::npos) return "/";
  const std::size_t before = path.rfind('/', last);
  const std::string final_name = path.substr(before + 1, last - before);
  if (final_name == "." || final_name == "..") {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
  }
  // The nearest directory above the name that exists, resolved; the names
  // below it as given.
  std::string rest;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string leaf = path.substr(slash + 1);
    rest = rest.empty() ? leaf : leaf + "/" + rest;
    char resolved[PATH_MAX];
    if (::realpath(parent.c_str(), resolved)) {
      const std::string base = resolved;
      return (base == "/" ? "" : base) + "/" + rest;
    }
    if (parent == "/") return "/" + rest;
    path = parent;
  }
}

bool Inside(const std::string& path, const std::string& tree) {
  if (tree == "/") return true;
  return path == tree || path.rfind(tree + "/", 0) == 0;
}

}  // namespace remains
