// A path that the program hands to the layer, resolved to the directory
// that holds its last name and that name.
//
// Rules:
// - '\' and '/' both separate names; "C:" (either case) at the start names
//   the drive, any other letter is an invalid drive (15).
// - A path that starts with a separator begins at the drive root, any other
//   at the current directory.
// - "." is skipped; ".." goes up to the parent, and leads nowhere (3) at
//   the drive root; a name holding ':' leads nowhere, as does a last name
//   that is ".", ".." or empty.
// - The directories on the way are opened with O_NOFOLLOW unless the caller
//   follows links to directories (the configuration file's path is the
//   user's own choice); the last name is never followed here. One that
//   may be searched but not read is held by an O_PATH descriptor.
#pragma once

#include <string>

#include "dos/services/services.h"

namespace dos {

class ResolvedPath {
 public:
  // `root_fd` is the drive root's descriptor, `current_fd` the current
  // directory's; neither is closed.
  ResolvedPath(int root_fd, int current_fd, const char* path, bool follow_directory_links = false);
  // Closes the holding directory when it was opened on the way.
  ~ResolvedPath();
  ResolvedPath(const ResolvedPath&) = delete;
  ResolvedPath& operator=(const ResolvedPath&) = delete;

  // kOk, or why the path leads nowhere; dir() and leaf() only hold after kOk.
  Error error() const { return error_; }
  int dir() const { return dir_fd_; }
  const char* leaf() const { return leaf_.c_str(); }
  // The last name lies in the current directory, so the host reaches it by
  // the name alone.
  bool InCurrentDirectory() const { return !owned_ && dir_fd_ == current_fd_; }

 private:
  int current_fd_;
  int dir_fd_ = -1;
  bool owned_ = false;  // dir_fd_ was opened here
  std::string leaf_;
  Error error_ = kOk;
};

}  // namespace dos
