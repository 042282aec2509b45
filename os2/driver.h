// The main sequence of purgdir-os2, from start to Terminate.
#pragma once

#include "os2/services/services.h"

namespace os2 {

// The first two banner lines.
void ShowBanner();
// Asks the (y/n) question and reads the answer from the keyboard; goes on
// only when its first character is Y or y, else Terminate code 1.
void Confirm();
// The user's break: "^C" on standard error, exit code 3.
void OnBreak();
// Steps 1 to 8; never returns.
[[noreturn]] void RunDriver();
// Start-up and the run, over `services`; never returns.
[[noreturn]] void ProgramMain(Services& services);

}  // namespace os2
