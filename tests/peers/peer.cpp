/*
 * Finds programs by probing a given list of directories in turn, without consulting PATH.
 */
#include "peer.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace peers {

std::string FindProgram(const std::string& name, const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::vector<std::string> ProgramDirs() {
  // Order matters: through FindProgram, a copy in /usr/local/bin wins over one in /usr/bin.
  return {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};
}

}  // namespace peers
