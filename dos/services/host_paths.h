// The host paths of drive C: as pure functions: what lies below the drive
// root, the drive form of a host path, the program path, and the command
// tail. Nothing here touches the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dos {

// The part of the absolute host path `path` below the drive root `root`
// (both physical, without a trailing '/' unless the root is "/"): "" for the
// root itself, nothing for a path outside it. "/a/bc" is not below "/a/b".
std::optional<std::string> BelowRoot(const std::string& root, const std::string& path);

// The names of a path below the root ("a/b" -> {"a", "b"}; "" -> none).
std::vector<std::string> NamesBelowRoot(const std::string& below);

// The drive form of a path below the root: "C:\" followed by it, with '\'
// between the names.
std::string DrivePath(const std::string& below);

// The DOS program path of the program file at `host_path`: its drive form,
// with ".EXE" added when its file name has no dot; empty when the file lies
// outside the drive root.
std::string ProgramPathOnDrive(const std::string& root, const std::string& host_path);

// The command tail of the program's arguments (without the program name):
// joined with single blanks and cut to 127 characters, the room DOS has.
std::string JoinCommandTail(const std::vector<std::string>& arguments);

}  // namespace dos
