#include <string>
#include <vector>

#include "dos/driver.h"
#include "dos/services/linux_services.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  dos::LinuxServices services(args);
  dos::Program program(services);
  dos::RunDriver(program);
}
