/*
 * Settles at construction which host directory serves as drive C: and whether the run may go
 * ahead. The root and the working directory are resolved as text first, then the chain is built
 * level by level between them and its end is compared with the real directory. The first problem
 * met is kept as text in refusal_, which skips the later steps and leaves the chain empty,
 * answering from the process's own directory. The later queries read only the stored environment,
 * root path and terminal flag, besides the link to the running program.
 */
#include "dos/services/drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dos/services/host_paths.h"

namespace dos {
namespace {

// The value of the first entry named exactly `name`; nothing when none.
std::optional<std::string> Lookup(const std::vector<std::string>& environment,
                                  const std::string& name) {
  for (const std::string& entry : environment) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // The length test keeps a prefix from matching: "LANG" (4) misses "LANGUAGE=en", whose '=' is
    // at 8. An empty value still counts as found.
    if (eq == name.size() && entry.compare(0, eq, name) == 0) return entry.substr(eq + 1);
  }
  return std::nullopt;
}

std::string HostCwd() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Drive::Drive(std::vector<std::string> environment, DirectoryChain& chain)
    : environment_(std::move(environment)) {
  output_is_tty_ = ::isatty(STDOUT_FILENO) == 1;
  SetUp(chain);
}

void Drive::SetUp(DirectoryChain& chain) {
  const std::optional<std::string> setting = Lookup(environment_, "PURGDIR_ROOT");
  // An empty setting counts as unset.
  const std::string wanted = setting && !setting->empty() ? *setting : "/";
  char resolved[PATH_MAX];
  if (!::realpath(wanted.c_str(), resolved)) {
    refusal_ = "purgdir-dos: the drive root " + wanted +
               " (PURGDIR_ROOT) cannot be resolved: " + std::strerror(errno);
  } else {
    root_path_ = resolved;
    int root_fd = ::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Above the start the drive needs only search permission: a root that
    // cannot be read is held without reading it (directory_chain.h).
    if (root_fd < 0 && errno == EACCES)
      root_fd = ::open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
      refusal_ = "purgdir-dos: the drive root " + root_path_ +
                 " cannot be opened: " + std::strerror(errno);
    // A failed open passes -1 on, which the chain never closes; any other descriptor is the
    // chain's from here.
    chain.SetRoot(root_fd);
  }

  const std::string cwd = HostCwd();
  std::vector<std::string> names;
  if (refusal_.empty()) {
    if (cwd.empty()) {
      refusal_ = "purgdir-dos: the current directory cannot be determined";
    } else if (cwd == "/") {
      refusal_ = "purgdir-dos: refusing to purge the host's root directory /";
    } else if (const std::optional<std::string> below = BelowRoot(root_path_, cwd)) {
      names = NamesBelowRoot(*below);
    } else {
      refusal_ = "purgdir-dos: the current directory " + cwd +
                 " is not on drive C: (PURGDIR_ROOT is " + root_path_ + ")";
    }
  }

  // If StartAtRoot fails, no refusal is set here: the chain stays empty, so MoveThere below fails
  // on descriptor -1 and sets it.
  if (refusal_.empty() && chain.StartAtRoot()) {
    for (const auto& n : names) {
      if (const int err = chain.DescendAtStart(n)) {
        refusal_ = "purgdir-dos: the current directory " + cwd +
                   " cannot be opened: " + std::strerror(err);
        break;
      }
    }
    struct stat here;
    // The names came from a path string, which a rename can outdate; device and inode prove that
    // the chain ends where the process really is.
    if (refusal_.empty() && (::stat(".", &here) != 0 || !chain.IsCurrent(here.st_dev, here.st_ino)))
      refusal_ = "purgdir-dos: the current directory " + cwd + " changed while it was looked up";
    if (refusal_.empty() && root_path_ == "/" && chain.AtRoot())
      refusal_ = "purgdir-dos: refusing to purge the host's root directory /";
  }
  if (!refusal_.empty()) {
    // Nothing may be purged; the layer still answers what comes before the
    // refusal (banner, configuration file) relative to the real directory.
    chain.StayOutside();
  } else if (!chain.MoveThere()) {
    // The text is built before StayOutside, whose own calls may change errno.
    refusal_ =
        std::string("purgdir-dos: cannot enter the current directory: ") + std::strerror(errno);
    chain.StayOutside();
  }
}

std::string Drive::Environment(const char* name) const {
  std::string wanted(name);
  // Only the asked name is raised, so "path" finds "PATH=" but not "Path=".
  for (auto& c : wanted)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return Lookup(environment_, wanted).value_or("");
}

std::string Drive::ProgramPath() const {
  std::vector<char> buf(PATH_MAX + 1);
  // readlink adds no terminator, so the string is cut by the count n.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0 || root_path_.empty()) return "";
  return ProgramPathOnDrive(root_path_, std::string(buf.data(), static_cast<std::size_t>(n)));
}

bool Drive::TerminalIsUtf8() const {
  if (!output_is_tty_) return false;
  // The first non-empty variable decides alone: LC_ALL=C gives false even with LANG=en_US.UTF-8.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::optional<std::string> v = Lookup(environment_, var);
    if (!v || v->empty()) continue;
    std::string s = *v;
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace dos
