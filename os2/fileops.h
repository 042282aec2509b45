// The file-operation layer: directory search, erase, change and remove
// directory, the current-directory query, the last error, the failure
// report and the stop with ERRORINF.$$$.
//
// While the program's ReportFailures is on, a failing operation writes its
// report line, leaves ERRORINF.$$$ in the current directory and ends the
// run with 160 plus the operation's number. Once it is off, a failure only
// sets LastError and the program's last_failure. Every operation sets
// LastError to 0 when it starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os2/failure.h"
#include "os2/state.h"

namespace os2 {

// Names and patterns are bounded texts: `room` characters, or fewer up to
// the first NUL. `must_have`: attribute bits without which an entry may be
// passed over by the system unexamined (the caller still tests them).
// The record's passed_over says whether the search has passed over an entry
// that stays by a rule, given with each entry and when the search runs out.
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
// The failure report of a failure kept while reports were off, made as if
// it had been reported when it happened, except that ERRORINF.$$$ lands in
// the current directory now.
[[noreturn]] void StopWithFailure(Program& p, const Failure& failure);

}  // namespace os2
