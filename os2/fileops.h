// The file-operation layer: directory search, erase, change and remove
// directory, the current-directory query, the last error, the failure
// report and the stop with ERRORINF.$$$.
//
// While ReportFailures is on, a failing operation writes its report line,
// leaves ERRORINF.$$$ in the current directory and ends the run with 160
// plus the operation's number. Once it is off, a failure only sets
// LastError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os2/services/services.h"

namespace os2 {

// The operations, by the number their exit code is made from (160 + n).
enum class Operation : std::uint16_t {
  Erase = 14,
  ChDir = 16,
  RmDir = 18,
  GetDir = 19,
  ReadFirstEntry = 20,
  ReadNextEntry = 21,
};

// Where an operation is called from, written into ERRORINF.$$$ as
// "RRRR/SSSS:DDDD": the calling routine, the step within it and the depth
// of the walk below the starting directory.
inline constexpr std::uint16_t kFromDriver = 1;
inline constexpr std::uint16_t kFromDescend = 2;
inline constexpr std::uint16_t kFromFindSubdirectory = 3;
inline constexpr std::uint16_t kFromDeleteFiles = 4;
struct CallSite {
  std::uint16_t routine = 0;
  std::uint16_t step = 0;
  std::uint16_t depth = 0;
};

// The record of one running directory search.
struct SearchRecord {
  std::uint16_t handle = kClosedSearch;  // kClosedSearch: already closed
  std::uint8_t attribute = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;
  char name[kNameRoom] = {};
};

// Names and patterns are bounded texts: `room` characters, or fewer up to
// the first NUL. `must_have`: attribute bits without which an entry may be
// passed over by the system unexamined (the caller still tests them).
bool ReadFirstEntry(const char* pattern, std::size_t room, std::uint8_t attribute,
                    SearchRecord& record, CallSite at, std::uint8_t must_have = 0);
bool ReadNextEntry(SearchRecord& record, CallSite at);
// Gives back what a search holds when its caller stops before it runs out.
void ReleaseSearch(SearchRecord& record);
void Erase(const char* name, std::size_t room, CallSite at);
void ChDir(const char* name, std::size_t room, CallSite at);
void RmDir(const char* name, std::size_t room, CallSite at);
// The current directory as a backslash and its path below the root ("\"
// alone for the root), cut to `room` characters.
void GetDir(std::uint8_t drive, char* text, std::size_t room, CallSite at);

std::uint16_t LastError();
bool ReportFailuresOn();
void ReportFailuresOff();

// The failure report of `op` for `name` with LastError, whatever the switch
// says, then RuntimeErrorStop: for a failure the run cannot go on from.
[[noreturn]] void StopWithReport(Operation op, const char* name, std::size_t room, CallSite at);
// Leaves ERRORINF.$$$, writes the run-time error line to standard error and
// ends the process with `number` as exit code.
[[noreturn]] void RuntimeErrorStop(std::uint16_t number, CallSite at);

// Back to the state at program start (switch on, no error).
void ResetFileOps();

}  // namespace os2
