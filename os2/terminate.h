// Terminate: every planned end of a run.
#pragma once

#include <cstdint>

#include "os2/state.h"

namespace os2 {

inline constexpr std::uint16_t kTerminateAborted = 1;
inline constexpr std::uint16_t kTerminateInvalidOption = 2;
inline constexpr std::uint16_t kTerminateInvalidSyntax = 3;
inline constexpr std::uint16_t kTerminateHelp = 4;
inline constexpr std::uint16_t kTerminateCompleted = 5;
inline constexpr std::uint16_t kTerminateSystemOrHidden = 6;

// What a run's end adds beyond its output: on standard error, the
// entries that stay because an operation failed (the first ten, then how
// many more), and the report of what is left when the user asked for one.
void AddToEnding(Program& p);

// Writes the output of `code` (1 to 6) and ends the process with its exit
// code; never returns.
[[noreturn]] void Terminate(Program& p, std::uint16_t code);

}  // namespace os2
