// The command line: options c, n, t, v, w with "+" and "-".
#pragma once

#include <string>
#include <vector>

#include "dos/state.h"

namespace dos {

// The words of a command tail: runs of characters above code 32, each cut
// to its first 79 characters.
std::vector<std::string> SplitCommandTail(const std::string& tail);

void ParseOptions(Program& p);

}  // namespace dos
