// The DOS configuration file: where it is looked for (the PURGDIR variable)
// and what reading it does with its bytes.
//
// Input: byte 0 is the length of the PURGDIR value (taken modulo the input
// left), then the value, then the file's bytes.
// Promised: no crash; the file is looked for at the value with a backslash
// added where it has none and "PURGDIR.CFG" after it (beside the program
// when the value is empty); a file of fewer than 4 bytes ends the run with
// the run-time error report for 100 and exit code 100; otherwise its first
// four bytes become the settings unchanged, and the "Using configuration
// file: " line names the path, shown: each byte 0-31 or 127, and each pair
// C2 80 to C2 9F, as one '?'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "dos/config.h"
#include "dos/state.h"
#include "tests/dos/stand_in/fake_services.h"

using fuzz::Check;

namespace {

std::string Shown(const std::string& host) {
  std::string shown;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const auto c = static_cast<unsigned char>(host[i]);
    const bool c1 = c == 0xC2 && i + 1 < host.size() &&
                    (static_cast<unsigned char>(host[i + 1]) & 0xE0) == 0x80;
    if (c1) ++i;
    shown += c1 || c < 32 || c == 127 ? '?' : host[i];
  }
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t env_len = data[0] % size;
  std::string env(reinterpret_cast<const char*>(data + 1), env_len);
  if (env.find('\0') != std::string::npos) return 0;  // no NUL in an environment value
  std::string file(reinterpret_cast<const char*>(data + 1 + env_len), size - 1 - env_len);

  std::string path = env.empty() ? "C:\\UTIL\\PURGDIR.CFG"
                                 : env + (env.back() == '\\' ? "" : "\\") + "PURGDIR.CFG";
  dos::stand_in::FakeServices services;
  if (!env.empty()) services.env["PURGDIR"] = env;
  services.program_path = "C:\\UTIL\\PURGDIR.EXE";
  services.files[path].content = file;
  dos::Program p(services);
  Check(dos::ConfigPath(p) == path);

  int end = -1;
  try {
    dos::ReadConfig(p);
  } catch (const dos::stand_in::ExitCalled& e) {
    end = e.code;
  }
  if (file.size() < 4) {
    Check(end == 100);
    Check(services.direct.rfind("Runtime error 100 at ", 0) == 0 && services.direct.size() == 33 &&
          services.direct.substr(services.direct.size() - 3) == ".\r\n");
    return 0;
  }
  Check(end == -1);
  const dos::Settings& s = p.settings;
  Check(s.CurrentDirectory == static_cast<std::uint8_t>(file[0]) &&
        s.VerboseMode == static_cast<std::uint8_t>(file[1]) &&
        s.NoPromptMode == static_cast<std::uint8_t>(file[2]) &&
        s.TurboMode == static_cast<std::uint8_t>(file[3]));
  Check(services.out == "Using configuration file: " + Shown(path) + "\r\n");
  return 0;
}
