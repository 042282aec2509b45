// The process-wide state of purgdir-os2: the services layer in use, the
// settings, the starting directory and the split command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os2/services/services.h"

namespace os2 {

// The option flags, 0 off and 1 on.
struct Settings {
  std::uint8_t CurrentDirectory = 0;  // -c: the starting directory's files go too
  std::uint8_t VerboseMode = 0;       // -v: progress lines
  std::uint8_t NoPromptMode = 0;      // -n: no question
};

inline constexpr std::size_t kPathRoom = 256;

extern Services* g_services;
extern Settings g_settings;
extern char StartingDirectory[kPathRoom];
// Slot 0 the program name, then the arguments.
extern std::vector<std::string> g_command_line;

// Puts `services` in place and every other piece of state back as at start.
void ResetState(Services* services);

inline Services& Svc() { return *g_services; }

// DosExit, which does not come back (std::abort only if a layer broke that).
[[noreturn]] inline void ExitProcess(std::uint8_t code) {
  Svc().DosExit(code);
  std::abort();
}

}  // namespace os2
