// The command line: split into arguments, then read as options.
#pragma once

#include <string>
#include <vector>

#include "os2/state.h"

namespace os2 {

// Splits the command line as handed over at start (program name, NUL,
// argument text, NUL, NUL): slot 0 the program name, then the arguments.
// Blanks separate arguments; double quotes group, may start mid-argument,
// end the argument at the closing quote (the character right after it is
// skipped unexamined), and an unclosed quote lasts to the end.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// Whether the command line is exactly "--version": the Linux habit that
// shows the banner's first line and ends with exit code 0.
bool AskedForVersion(const std::vector<std::string>& command_line);

// Reads the program's command line into its settings; ends the run through Terminate with
// code 2 (invalid option), 3 (invalid syntax) or 4 (help: "?", or
// "--help" as the only argument) on the first argument that is not accepted.
void ParseOptions(Program& p);

}  // namespace os2
