// Runs the OS/2 edition's logic on the stand-in services.
#pragma once

#include <string>

#include "os2/driver.h"
#include "os2/state.h"
#include "tests/os2/stand_in/fake_services.h"

namespace os2::stand_in {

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
inline int RunOnFake(Program& p, FakeServices& f, const std::string& args) {
  SetArguments(f, args);
  return ExitCodeOf([&] { RunProgram(p); });
}

// The program with `args` as its argument text; its exit code.
inline int RunOnFake(FakeServices& f, const std::string& args) {
  Program p(f);
  return RunOnFake(p, f, args);
}

}  // namespace os2::stand_in
