// A peer: another program on this machine that keeps DOS attributes in the
// user.DOSATTRIB extended attribute (Samba, Wine), driven through its own
// commands, so that both editions are checked against the records the
// peers really write and the peers against the records the DOS edition
// writes.
#pragma once

#include <string>
#include <vector>

namespace peers {

// Attribute letters for one host path: any of "h" (hidden), "s" (system)
// and "r" (read-only).
struct Mark {
  std::string path;
  std::string letters;
};

class Peer {
 public:
  virtual ~Peer() = default;
  // A fresh empty directory that the peer reaches, to serve as a drive root.
  virtual std::string NewDrive() = 0;
  // Sets the marks through the peer's own attribute command.
  virtual void Set(const std::vector<Mark>& marks) = 0;
  // The attribute letters the peer shows for a host path, upper case
  // ("HD" for a hidden directory), in the peer's own order.
  virtual std::string Shown(const std::string& path) = 0;
};

// The first of `dirs` that holds an executable `name`; "" when none does.
std::string FindProgram(const std::string& name, const std::vector<std::string>& dirs);

// The directories where a Debian machine keeps programs.
std::vector<std::string> ProgramDirs();

}  // namespace peers
