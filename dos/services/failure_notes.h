// The failed operations of one set of services, noted in the run's log
// (remains.h) with the entry's host path and the host's error, so that the
// program can name them when the run ends.
//
// Rules:
// - Each operation on an entry clears the thread's host error first
//   (Begin); when it fails, After notes it, and Last() names it until the
//   next operation.
// - A delete refused by the layer's own rule (no host error) is a refusal
//   of a read-only file; a directory that a delete passes over is none.
// - Entering a directory or reading one that fails marks what it holds as
//   not reached.
#pragma once

#include <cstdint>
#include <string>

#include "dos/services/directory_chain.h"
#include "dos/services/services.h"

namespace dos {

// The drive root's host path, set once at start.
void SetFailureRoot(const std::string& root_path);
// The host path of the chain's current level, and of a path the program
// hands over (relative to it, or from the drive root).
std::string HostPathOfLevel(const DirectoryChain& chain);
std::string HostPathOf(const DirectoryChain& chain, const char* path);

class FailureNotes {
 public:
  enum class Operation { Delete, SetAttributes, Remove, Enter, Search };

  void Begin();
  // Notes the failure `e` of `operation` on `name` (for Search: the
  // current level); returns `e`.
  Error After(const DirectoryChain& chain, Operation operation, const char* name, Error e);
  // A search's result: a failure other than the end of the entries is
  // one of reading the current level.
  Error AfterSearch(const DirectoryChain& chain, Error e) {
    return e == kNoMoreFiles ? e : After(chain, Operation::Search, "", e);
  }
  // The id of the last failure noted; 0 for none.
  std::uint32_t Last() const { return last_; }

 private:
  std::uint32_t last_ = 0;
};

}  // namespace dos
