// What each edition must leave of a tree rebuilt from a manifest, how its
// run must end, and what the DOS statistics must count, computed from the
// manifest by the editions' rules alone: what a purge keeps on purpose and
// what it cannot reach.
//
// DOS: names beginning with "." are never entered, deleted or counted, and
// neither are names holding '\' or ':'; the starting directory's own files
// stay without -c; read-only files lose that attribute and go; links are
// deleted as files. What is left because an operation failed ends the run
// with the run-time error line of the check point after the walk.
//
// OS/2: directories whose names begin with "." are never entered, but such
// files are erased; a directory whose path below the drive root is longer
// than the 63 characters of the current-directory query is left whole, and
// the run ends with the GetDir report once the walk is over. Before the
// first file is erased every failure is reported at once, so there the
// host's order of entries decides where the run stops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/manifest.h"

namespace hostile {

struct RealTreeRun {
  bool current_directory = false;  // -c
  // DOS: every removal of this file (its manifest path) fails with this
  // DOS error number. Empty: nothing fails.
  std::string failing_file;
  int failing_error = 0;
};

enum class Ending { Completed, DosRuntimeError, Os2Report };

struct RealTreeOutcome {
  std::vector<std::string> left;  // below the starting directory, in Snapshot form
  Ending ending = Ending::Completed;
  int exit_code = 0;
  // The line that ends the report: "Runtime error 162 at 0010:0001." or
  // "GetDir: . Dos Error Code 111". Empty for a completed run.
  std::string report;
  // OS/2 report: where ERRORINF.$$$ lands, relative to the starting
  // directory ("" the starting directory itself, else "A/B/").
  std::string errorinf_dir;
  // The ending comes once the walk is over, for what it left behind (not
  // at the failure itself, while failures are still reported at once).
  bool after_walk = false;
};

// The statistics report's three numbers, in their widths.
struct DosCounts {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;
};

// The names of a directory of the rebuilt tree ("" the starting directory,
// else "A/B") in the host's order.
using HostOrder = std::function<std::vector<std::string>(const std::string& dir)>;

DosCounts DosStatistics(const harness::Manifest& m, const harness::RebuildOptions& options,
                        bool current_directory);

RealTreeOutcome DosOutcome(const harness::Manifest& m, const harness::RebuildOptions& options,
                           const RealTreeRun& run);

// `start` is the starting directory's path below the drive root, without
// a leading '/' ("WORK"). Throws std::logic_error for a tree where a file
// that the OS/2 walk must erase is read-only (code 6 there would end the
// run at a place that only the whole walk's order decides).
RealTreeOutcome Os2Outcome(const harness::Manifest& m, const harness::RebuildOptions& options,
                           const RealTreeRun& run, const std::string& start,
                           const HostOrder& order);

}  // namespace hostile
