// Runs the built purgdir-dos on real trees below a temporary drive root.
#pragma once

#include <string>
#include <vector>

#include "banner.h"
#include "harness/run.h"
#include "harness/tree.h"

namespace dos::e2e {

// A temporary drive C: holding the starting directory C:\WORK.
struct Drive {
  harness::TempDir tmp;
  std::string root() const { return tmp.path(); }
  std::string work() const { return tmp / "WORK"; }
};

// purgdir-dos started in `cwd` with PURGDIR_ROOT at the drive root.
harness::RunSpec DosRun(const Drive& d, std::vector<std::string> args,
                        const std::string& stdin_data = "", const std::string& cwd = "");

// An error line of codes 1 to 4 and the help screen after it.
std::string ErrorAndHelp(const std::string& message);

std::string Lines(const std::vector<std::string>& lines);  // CR LF after each

}  // namespace dos::e2e
