/*
 * Copies the arguments and the environment into strings, builds the services from them and hands
 * control to ProgramMain, which does not return.
 */
#include <string>
#include <utility>
#include <vector>

#include "os2/driver.h"
#include "os2/services/linux_services.h"

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
  static os2::LinuxServices services(std::move(arguments), std::move(environment));
  os2::ProgramMain(services);
}
