#include "harness/user_reach.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "harness/hand_over.h"
#include "harness/tree.h"

namespace harness {
namespace {

// The copies of one test process: the directory that holds them, made on
// the first copy, and which copy stands for which path.
struct Copies {
  std::mutex lock;
  std::string dir;
  std::map<std::string, std::string> of;
  ~Copies() {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Copies& TheCopies() {
  static Copies copies;
  return copies;
}

// A directory under TMPDIR (default /tmp) that everyone may search.
std::string MakeCopyDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/purgdir-programs-XXXXXX";
  if (!::mkdtemp(name.data())) throw FixtureError("mkdtemp " + name + ": cannot make it");
  if (::chmod(name.c_str(), 0755) != 0) throw FixtureError("chmod " + name + ": cannot open it");
  return name;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

bool UserCanAccess(const std::string& path, int mode) {
  const pid_t pid = ::fork();
  if (pid < 0) throw FixtureError("fork: cannot check what the user reaches");
  if (pid == 0) {
    const bool became =
        ::setgroups(0, nullptr) == 0 && ::setgid(kUserGroup) == 0 && ::setuid(kUserId) == 0;
    ::_exit(became && ::access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReachableByUser(const std::string& path, int mode) {
  if (UserCanAccess(path, mode)) return path;
  Copies& copies = TheCopies();
  std::lock_guard<std::mutex> hold(copies.lock);
  auto found = copies.of.find(path);
  if (found != copies.of.end()) return found->second;
  if (copies.dir.empty()) copies.dir = MakeCopyDirectory();
  // Each copy in a directory of its own, so that it keeps its file name
  // (the DOS program path and the OS/2 module name are made from it) even
  // where two paths end in the same name.
  const std::string slot = copies.dir + "/" + std::to_string(copies.of.size() + 1);
  const std::string copy = slot + "/" + std::filesystem::path(path).filename().string();
  std::error_code error;
  std::filesystem::create_directory(slot, error);
  if (!error) std::filesystem::copy_file(path, copy, error);
  if (error) throw FixtureError("copy " + path + " for the ordinary user: " + error.message());
  if (::chmod(slot.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0)
    throw FixtureError("chmod " + copy + ": cannot open it to the ordinary user");
  copies.of[path] = copy;
  return copy;
}

std::string ReachableProgram(const std::string& arg) {
  if (arg.empty() || arg[0] != '/' || !IsExecutableFile(arg)) return arg;
  return ReachableByUser(arg, X_OK);
}

std::string ReachablePreload(const std::string& value) {
  std::string mapped;
  std::string::size_type at = 0;
  while (at <= value.size()) {
    const std::string::size_type end = value.find_first_of(" :", at);
    const std::string item =
        value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    mapped += !item.empty() && item[0] == '/' ? ReachableByUser(item, R_OK) : item;
    if (end == std::string::npos) break;
    mapped += value[end];
    at = end + 1;
  }
  return mapped;
}

}  // namespace harness
