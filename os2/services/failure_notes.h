// The failed operations of the OS/2 layer, noted in the run's log
// (remains.h) with the entry's host path and the host's error, so that the
// program can name them when the run ends; and the report of what is left
// below the starting directory (PURGDIR_REPORT) by the OS/2 rules:
// directories whose names begin with "." and directories with the system
// attribute, with all they hold, names holding '\' or ':', mount points,
// the start's own files when they were not to go, directories that hold
// what stays, failures, and what the walk never reached.
//
// Rules:
// - Each operation on an entry clears the thread's host error first
//   (Begin); when it fails, After notes it, and Last() names it until the
//   next operation.
// - A delete refused by the entry's read-only, hidden or system attribute
//   is noted with those attributes.
// - Entering a directory or reading one that fails marks what it holds as
//   not reached.
#pragma once

#include <cstdint>
#include <string>

#include "os2/services/current_directory.h"
#include "os2/services/services.h"

namespace os2::linux_layer {

class FailureNotes {
 public:
  enum class Operation { Delete, Remove, Enter, Search };

  // `root`: the drive root's host path ("" for /).
  explicit FailureNotes(const std::string& root) : root_(root) {}

  void Begin();
  // Notes the failure `rc` of `operation` on `name` (for Search: the
  // current directory); returns `rc`.
  Error After(const CurrentDirectory& current, Operation operation, const char* name, Error rc);
  // A search's result: a failure other than the end of the entries is one
  // of reading the current directory.
  Error AfterSearch(const CurrentDirectory& current, Error rc) {
    return rc == kErrorNoMoreFiles ? rc : After(current, Operation::Search, "", rc);
  }
  std::uint32_t Last() const { return last_; }
  // The host path of the current directory.
  std::string HostPath(const CurrentDirectory& current) const;

 private:
  const std::string& root_;
  std::uint32_t last_ = 0;
};

bool DescribeNotedFailure(std::uint32_t id, std::string& host_path, std::string& reason);

// Writes the report to `report_path` whole or not at all; "" when written,
// else the line that says why not.
std::string WriteLeftReport(const std::string& report_path, const std::string& start_path,
                            bool own_files_stay);

}  // namespace os2::linux_layer
