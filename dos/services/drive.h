// Drive C: and the host facts the layer learns once, at start: the drive
// root, why the run may not go on, the environment, the program path and
// the terminal.
//
// Rules:
// - The root is PURGDIR_ROOT of the environment the layer was given (or /
//   when it is missing or empty), resolved to a physical path.
// - The current directory must be the root or lie below it, and may not be
//   the host's /; it is reached name by name from the root, without
//   following links (search permission on the directories above it is
//   enough), and must then be the process's working directory
//   (device and inode). Otherwise the run is refused, with one line that
//   says why, and the chain stays empty.
#pragma once

#include <string>
#include <vector>

#include "dos/services/directory_chain.h"

namespace dos {

class Drive {
 public:
  // Sets `chain` up at the process's working directory, or leaves it outside
  // with a refusal.
  Drive(std::vector<std::string> environment, DirectoryChain& chain);

  // Empty when the run may go on.
  const std::string& Refusal() const { return refusal_; }
  // The entry NAME=value whose name equals `name` in capitals; "" when none.
  std::string Environment(const char* name) const;
  // The program file in drive form; empty when there is none on the drive.
  std::string ProgramPath() const;
  // Standard output is a terminal whose locale is UTF-8: the first of
  // LC_ALL, LC_CTYPE and LANG that is set decides.
  bool TerminalIsUtf8() const;
  // The drive root's physical host path; "" when it could not be resolved.
  const std::string& RootPath() const { return root_path_; }

 private:
  void SetUp(DirectoryChain& chain);

  std::vector<std::string> environment_;  // "NAME=value", in the host's order
  std::string root_path_;  // physical host path of the drive root; "" when unresolved
  std::string refusal_;
  bool output_is_tty_ = false;
};

}  // namespace dos
