// The state that every routine of purgdir-os2 shares for the whole run,
// held in one object and handed to each routine that needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os2/failure.h"
#include "os2/services/services.h"

namespace os2 {

// The option flags, 0 off and 1 on.
struct Settings {
  std::uint8_t CurrentDirectory = 0;  // -c: the starting directory's files go too
  std::uint8_t VerboseMode = 0;       // -v: progress lines
  std::uint8_t NoPromptMode = 0;      // -n: no question
};

inline constexpr std::size_t kPathRoom = 256;

// The record of one running directory search.
struct SearchRecord {
  std::uint16_t handle = kClosedSearch;  // kClosedSearch: already closed
  std::uint8_t attribute = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;
  char name[kNameRoom] = {};
  // The search has passed over an entry that stays by a rule of the drive
  // (its hidden or system bit, or a name the drive's paths cannot hold).
  bool passed_over = false;
};

// One directory on the way down: its search for subdirectories, kept open
// while the walk works below it, so each directory is read in one pass;
// and what it will keep. `kept`: something in it stays by a rule (a dot
// name, the system attribute, a name the paths cannot hold, or a directory
// holding such a thing), which is no failure. `failure`: the first failure
// that left something in it. `left_before`: how many entries stayed
// through failures when the walk came into it; what stayed inside a
// directory that then goes after all went with it.
struct WalkLevel {
  SearchRecord search;
  bool started = false;
  bool kept = false;
  Failure failure;
  std::size_t left_before = 0;
};

struct Program {
  explicit Program(Services& s) : services(s) {}

  Services& services;
  Settings settings;
  char StartingDirectory[kPathRoom] = {};
  // Slot 0 the program name, then the arguments.
  std::vector<std::string> command_line;
  // The result of the last file operation, 0 when it worked.
  Error LastError = kNoError;
  // While on, a failing file operation reports and ends the run.
  bool ReportFailures = true;
  // While it is off, the latest failure, for the walk to keep or let go.
  Failure last_failure;
  // The directory being removed holds what a rule keeps: its failed
  // removal names nothing that stays through a failure.
  bool RemovingKept = false;
  // What stays through failures so far (failure.h).
  LeftEntries left;
  // The start was accepted: the run's end writes the report asked for.
  bool run_accepted = false;
  // The walk's levels, the starting directory first; one per directory
  // entered, so memory follows the depth.
  std::vector<WalkLevel> levels;
  // The layer has been let remove ahead of the walk (Services::PurgeAhead).
  bool RemovedAhead = false;
};

// DosExit, which does not come back (std::abort only if a layer broke that).
[[noreturn]] inline void ExitProcess(Program& p, std::uint8_t code) {
  p.services.DosExit(code);
  std::abort();
}

}  // namespace os2
