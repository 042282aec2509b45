// The main sequence of purgdir-os2, from start to Terminate.
#pragma once

#include "os2/services/services.h"
#include "os2/state.h"

namespace os2 {

// Start-up and the run of `p`; never returns.
[[noreturn]] void RunProgram(Program& p);
// A program over `services`, run; never returns.
[[noreturn]] void ProgramMain(Services& services);

}  // namespace os2
