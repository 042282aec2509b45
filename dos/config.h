// The configuration file: the four settings as four bytes, found through
// the PURGDIR variable or beside the program.
#pragma once

#include <string>

#include "dos/state.h"

namespace dos {

// "" when there is no configuration file.
std::string ConfigPath(Program& p);
// The file exists and opens for reading and writing. Leaves PendingIoError at 0.
bool FileExists(Program& p, const std::string& name);
void ReadConfig(Program& p);
// Writes the settings and ends the run with code 8; returns, writing
// nothing, when the layer refuses the run, so that the refusal comes first.
void WriteConfig(Program& p);

}  // namespace dos
