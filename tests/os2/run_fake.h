// Runs the OS/2 edition's logic on the stand-in services.
#pragma once

#include <string>

#include "os2/driver.h"
#include "fake_services.h"
#include "os2/state.h"

namespace os2test {

// Runs `body` (which may end the process); the exit code, or -1 when it
// came back.
template <typename F>
int ExitCodeOf(F body) {
  try {
    body();
  } catch (const ExitCalled& e) {
    return e.code;
  }
  return -1;
}

// Hands `args` to the program as its argument text.
inline void SetArguments(FakeServices& f, const std::string& args) {
  f.command_line = std::string("PURGDIR") + '\0' + args + '\0' + '\0';
}

// The program on `p` (a program over `f`) with `args`; its exit code.
inline int RunOnFake(os2::Program& p, FakeServices& f, const std::string& args) {
  SetArguments(f, args);
  return ExitCodeOf([&] { os2::RunProgram(p); });
}

// The program with `args` as its argument text; its exit code.
inline int RunOnFake(FakeServices& f, const std::string& args) {
  os2::Program p(f);
  return RunOnFake(p, f, args);
}

inline const std::string kBanner =
    "PURGDIR Version 1.2  (C) The purgdir authors. Free to use; no warranty.\r\n"
    "Syntax: PURGDIR [-c] [-n] [-v]                           Reports: see README\r\n"
    "        PURGDIR ? for help             ** BETA **: Version for OS/2 1.1 and 1.2\r\n"
    "\r\n";

}  // namespace os2test
