// Runs the OS/2 edition's logic on the stand-in services.
#pragma once

#include <string>

#include "os2/driver.h"
#include "fake_services.h"
#include "os2/state.h"

namespace os2test {

// The program with `args` as its argument text; its exit code.
inline int RunOnFake(FakeServices& f, const std::string& args) {
  f.command_line = std::string("PURGDIR") + '\0' + args + '\0' + '\0';
  try {
    os2::ProgramMain(f);
  } catch (const ExitCalled& e) {
    return e.code;
  }
  return -1;
}

// Runs `body` (which ends the process) with `f` in place; its exit code.
template <typename F>
int ExitCodeOf(FakeServices& f, F body) {
  os2::ResetState(&f);
  try {
    body();
  } catch (const ExitCalled& e) {
    return e.code;
  }
  return -1;
}

inline const std::string kBanner =
    "PURGDIR Version 1.2  (C) The purgdir authors. Free to use; no warranty.\r\n"
    "Syntax: PURGDIR [-c] [-n] [-v]                           Reports: see README\r\n"
    "        PURGDIR ? for help             ** BETA **: Version for OS/2 1.1 and 1.2\r\n"
    "\r\n";

}  // namespace os2test
