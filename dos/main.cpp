#include <string>
#include <utility>
#include <vector>

#include "dos/driver.h"
#include "dos/services/linux_services.h"

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  dos::LinuxServices services(std::move(arguments), std::move(environment));
  dos::Program program(services, &services);
  dos::RunDriver(program);
}
