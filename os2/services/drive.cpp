/*
 * Settles the drive root and the starting directory once, in the constructor; later calls read
 * what it stored. Each failed check there leaves its reason in refusal_ and returns early, so
 * start_ is set only after all have passed. A caller must therefore look at refusal() before using
 * start().
 */
#include "os2/services/drive.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "os2/services/errors.h"
#include "os2/services/host_paths.h"

namespace os2::linux_layer {
namespace {

// The value of the first `name`=value entry, or null.
const char* Lookup(const std::vector<std::string>& environment, const std::string& name) {
  // With the "=" in the prefix, a search for PATH does not match PATHEXT=x.
  const std::string prefix = name + "=";
  for (const std::string& entry : environment)
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.c_str() + prefix.size();
  return nullptr;
}

}  // namespace

Drive::Drive(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    : command_line_(JoinCommandLine(argv)), environment_(environment) {
  const char* root_env = Lookup(environment, "PURGDIR_ROOT");
  if (root_env && *root_env) {
    // getcwd gives a path free of symbolic links, so the root's links are resolved too before the
    // two are compared as text.
    char* real = realpath(root_env, nullptr);
    if (!real) {
      refusal_ = std::string("purgdir-os2: cannot use PURGDIR_ROOT ") + root_env + ": " +
                 std::strerror(errno);
      return;
    }
    root_ = real;
    std::free(real);
  }
  // The host's own root is kept as "" (no trailing '/' to join with).
  if (root_ == "/") root_.clear();

  char* cwd = getcwd(nullptr, 0);
  if (!cwd) {
    refusal_ =
        std::string("purgdir-os2: cannot find the current directory: ") + std::strerror(errno);
    return;
  }
  const std::string here = cwd;
  std::free(cwd);
  if (here == "/") {
    refusal_ = "purgdir-os2: refusing to purge the host's root directory /";
    return;
  }
  if (here != root_ && !LiesBelowRoot(root_, here)) {
    refusal_ = "purgdir-os2: the current directory " + here + " lies outside the drive root " +
               (root_.empty() ? "/" : root_);
    return;
  }
  start_ = BelowRoot(root_, here);
}

std::string Drive::Environment(const std::string& name) const {
  const char* value = Lookup(environment_, name);
  return value ? value : "";
}

Error Drive::ModuleName(char* buf, std::size_t room) const {
  // Written before room is looked at: buf must hold at least one byte.
  buf[0] = 0;
  char exe[PATH_MAX];
  // readlink adds no NUL, so n alone bounds the string built from exe.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return ErrorFromErrno(errno);
  std::optional<std::string> name =
      os2::ModuleName(root_, std::string(exe, static_cast<std::size_t>(n)));
  if (!name) return kErrorFileNotFound;
  // The NUL counts too: a name of 12 characters needs a room of 13.
  if (name->size() + 1 > room) return kErrorBufferOverflow;
  std::memcpy(buf, name->c_str(), name->size() + 1);
  return kNoError;
}

}  // namespace os2::linux_layer
