#include <cstdlib>

#include "os2/driver.h"
#include "os2/services/linux_services.h"

int main(int argc, char** argv) {
  static os2::LinuxServices services(argc, argv, std::getenv("PURGDIR_ROOT"));
  os2::ProgramMain(services);
}
