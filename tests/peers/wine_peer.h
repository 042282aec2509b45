// Wine as a peer: a Wine prefix of its own in a temporary directory, and
// `cmd /c attrib` to set and show attributes of host files through the
// drive Z:, which Wine maps to the host's /.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/run.h"
#include "harness/tree.h"
#include "peer.h"

namespace peers {

class WinePeer : public Peer {
 public:
  WinePeer();
  ~WinePeer() override;  // ends the prefix's wineserver

  // Makes the prefix (the first start takes seconds); "" once cmd answers
  // in it, else why Wine cannot run here (for the tests' skip message).
  std::string Start();
  void Stop();

  std::string NewDrive() override;
  void Set(const std::vector<Mark>& marks) override;
  std::string Shown(const std::string& path) override;

  // Runs `wine64 cmd /c` with these words in the prefix.
  harness::RunResult Cmd(const std::vector<std::string>& words) const;

 private:
  harness::RunResult Run(const std::string& program, const std::vector<std::string>& args) const;

  std::unique_ptr<harness::TempDir> tmp_;
  std::string wine_;
  std::string wineserver_;
  int drives_ = 0;
};

// The path as Wine names a host path: Z: and backslashes.
std::string WindowsPath(const std::string& host_path);

}  // namespace peers
