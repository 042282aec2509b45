// The drive of the OS/2 layer and the host facts it starts from.
//
// The drive is the host directory named by PURGDIR_ROOT (or the host's /):
// its paths are those below that directory. The run starts in the
// process's working directory, which must lie on the drive and not be the
// host's own root; else the start is refused, with a line that says why.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "os2/services/services.h"

namespace os2::linux_layer {

class Drive {
 public:
  // `argv` as main got it (program name first); `environment` the
  // "NAME=value" strings in the host's order: the first PURGDIR_ROOT counts.
  Drive(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

  // Why the run may not start, or "" when it may.
  const std::string& refusal() const { return refusal_; }
  void Refuse(std::string why) { refusal_ = std::move(why); }
  // The starting directory below the drive root, in the drive's form (when
  // the start is not refused).
  const std::string& start() const { return start_; }
  const std::string& command_line() const { return command_line_; }
  // The host path of the drive root, no trailing '/' ("" for /).
  const std::string& root() const { return root_; }
  // The entry NAME=value of the environment whose name is `name`; "" when
  // there is none.
  std::string Environment(const std::string& name) const;

  // DosGetModName: the program file in the drive's form (2 when it lies
  // outside the drive, 111 when it does not fit; `buf` is then "").
  Error ModuleName(char* buf, std::size_t room) const;

 private:
  std::string command_line_;
  std::vector<std::string> environment_;
  std::string root_;  // host path of the drive root, no trailing '/' ("" for /)
  std::string start_;
  std::string refusal_;
};

}  // namespace os2::linux_layer
