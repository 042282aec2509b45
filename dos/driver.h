// The program's one straight sequence, from banner to exit.
#pragma once

#include "dos/state.h"

namespace dos {

[[noreturn]] void RunDriver(Program& p);

}  // namespace dos
