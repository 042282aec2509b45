/*
 * Converts between host paths and drive C: paths by string work alone, and builds the command
 * tail. ProgramPathOnDrive chains the others: BelowRoot strips the root, then DrivePath adds the
 * drive and turns the slashes.
 */
#include "dos/services/host_paths.h"

#include <cstddef>

namespace dos {
namespace {

constexpr std::size_t kTailRoom = 127;

}  // namespace

std::optional<std::string> BelowRoot(const std::string& root, const std::string& path) {
  // The general case expects a '/' after the root's own text; with root "/" that would demand
  // "//a", so this root is handled apart.
  if (root == "/") {
    if (path.empty() || path[0] != '/') return std::nullopt;
    return path.substr(1);
  }
  if (path == root) return std::string();
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return std::nullopt;
}

std::vector<std::string> NamesBelowRoot(const std::string& below) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < below.size()) {
    std::size_t slash = below.find('/', start);
    if (slash == std::string::npos) slash = below.size();
    names.push_back(below.substr(start, slash - start));
    // For "a/b" start goes 0, 2, 4 and the loop ends at size 3; a trailing '/' adds no empty name,
    // but a doubled one would.
    start = slash + 1;
  }
  return names;
}

std::string DrivePath(const std::string& below) {
  std::string dos = "C:\\" + below;
  for (std::size_t i = 3; i < dos.size(); ++i)
    if (dos[i] == '/') dos[i] = '\\';
  return dos;
}

std::string ProgramPathOnDrive(const std::string& root, const std::string& host_path) {
  const std::optional<std::string> below = BelowRoot(root, host_path);
  // The root itself is a directory, never a program file.
  if (!below || below->empty()) return "";
  std::string dos = DrivePath(*below);
  // Searching from the last backslash keeps a dot in a directory name from counting: "C:\a.b\run"
  // still gets ".EXE".
  const std::size_t base = dos.rfind('\\');
  if (dos.find('.', base) == std::string::npos) dos += ".EXE";
  return dos;
}

std::string JoinCommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) tail += ' ';
    tail += arguments[i];
    // Once past the limit, further arguments could not survive the cut below.
    if (tail.size() > kTailRoom) break;
  }
  if (tail.size() > kTailRoom) tail.resize(kTailRoom);
  return tail;
}

}  // namespace dos
