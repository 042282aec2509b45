#include "os2/services/host_paths.h"

#include <algorithm>

namespace os2 {
namespace {

std::string WithBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

bool LiesBelowRoot(const std::string& root, const std::string& path) {
  return path.compare(0, root.size() + 1, root + "/") == 0;
}

std::string BelowRoot(const std::string& root, const std::string& path) {
  return path.size() > root.size() ? WithBackslashes(path.substr(root.size() + 1)) : "";
}

std::optional<std::string> ModuleName(const std::string& root, const std::string& exe) {
  if (!LiesBelowRoot(root, exe)) return std::nullopt;
  std::string name = "C:\\" + BelowRoot(root, exe);
  if (name.find('.', name.rfind('\\')) == std::string::npos) name += ".EXE";
  return name;
}

std::string JoinCommandLine(const std::vector<std::string>& argv) {
  std::string line = argv.empty() ? "" : argv[0];
  line.push_back('\0');
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (i > 1) line.push_back(' ');
    line += argv[i];
  }
  line.push_back('\0');
  line.push_back('\0');
  return line;
}

bool IsPlainName(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  return true;
}

Error RemovalName(const std::string& path, const std::string& current, std::string* name) {
  std::string n = path;
  // "C:" names the drive; any other letter before a colon names none.
  if (n.size() >= 2 && n[1] == ':') {
    if (n[0] != 'C' && n[0] != 'c') return kErrorInvalidDrive;
    n.erase(0, 2);
  }
  // A ':' is refused in the name to be removed only (IsPlainName below):
  // the directories of the path above it are the current directory's own.
  n = WithBackslashes(n);
  if (n.find('\\') != std::string::npos) {
    // A full path: only a subdirectory of the current directory is removed.
    if (n[0] != '\\') return kErrorPathNotFound;
    if (n.size() > 1 && n.back() == '\\') n.pop_back();
    const std::string below = n.substr(1);
    if (below == current) return kErrorCurrentDirectory;
    const std::size_t cut = below.rfind('\\');
    const std::string parent = cut == std::string::npos ? "" : below.substr(0, cut);
    if (parent != current) return kErrorPathNotFound;
    n = cut == std::string::npos ? below : below.substr(cut + 1);
  }
  if (n == ".") return kErrorCurrentDirectory;
  if (!IsPlainName(n.c_str()) || n == "..") return kErrorPathNotFound;
  *name = n;
  return kNoError;
}

}  // namespace os2
