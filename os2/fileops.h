// The file-operation layer: directory search, erase, change and remove
// directory, the current-directory query, the last error, the failure
// report and the stop with ERRORINF.$$$.
//
// While the program's ReportFailures is on, a failing operation writes its
// report line, leaves ERRORINF.$$$ in the current directory and ends the
// run with 160 plus the operation's number. Once it is off, a failure only
// sets LastError. Every operation sets LastError to 0 when it starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os2/state.h"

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

// Names and patterns are bounded texts: `room` characters, or fewer up to
// the first NUL. `must_have`: attribute bits without which an entry may be
// passed over by the system unexamined (the caller still tests them).
bool ReadFirstEntry(Program& p, const char* pattern, std::size_t room, std::uint8_t attribute,
                    SearchRecord& record, CallSite at, std::uint8_t must_have = 0);
bool ReadNextEntry(Program& p, SearchRecord& record, CallSite at);
// Gives back what a search holds when its caller stops before it runs out.
void ReleaseSearch(Program& p, SearchRecord& record);
void Erase(Program& p, const char* name, std::size_t room, CallSite at);
void ChDir(Program& p, const char* name, std::size_t room, CallSite at);
void RmDir(Program& p, const char* name, std::size_t room, CallSite at);
// The current directory as a backslash and its path below the root ("\"
// alone for the root), cut to `room` characters.
void GetDir(Program& p, std::uint8_t drive, char* text, std::size_t room, CallSite at);

// The failure report of `op` for `name` with LastError, whatever the switch
// says; then ERRORINF.$$$, the run-time error line on standard error and
// the exit with 160 plus the operation's number. For a failure the run
// cannot go on from.
[[noreturn]] void StopWithReport(Program& p, Operation op, const char* name, std::size_t room,
                                 CallSite at);

}  // namespace os2
