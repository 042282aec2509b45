/*
 * Defines the globals of a run and one call that resets them together with the file operations.
 */
#include "os2/state.h"

#include "os2/fileops.h"

namespace os2 {

Services* g_services = nullptr;
Settings g_settings;
char StartingDirectory[kPathRoom] = {};
std::vector<std::string> g_command_line;

void ResetState(Services* services) {
  g_services = services;
  g_settings = Settings{};
  StartingDirectory[0] = 0;
  g_command_line.clear();
  ResetFileOps();
}

}  // namespace os2
