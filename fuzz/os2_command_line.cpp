// The OS/2 command line, from the text the system hands over to the end of
// the option parser: SplitCommandLine, then ParseOptions.
//
// Input: the argument text (bytes up to the first NUL).
// Promised: no crash; no argument holds a NUL or a double quote, and each
// is made of characters of the text in their order; a text without quotes
// splits exactly at its blanks; the parser either comes back with every
// setting 0 or 1, or ends with exit code 2 (invalid option), 3 (invalid
// syntax) or 0 (help), at the first argument whose first 128 characters
// are not all accepted, and writes exactly that code's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "os2/options.h"
#include "os2_stand_in.h"
#include "os2/state.h"

using fuzz::Check;

namespace {


bool IsSubsequence(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// How an argument list must end: -1 accepted, else the exit code.
int ExpectedEnd(const std::vector<std::string>& args) {
  for (const std::string& whole : args) {
    const std::string arg = whole.substr(0, 128);
    if (arg.empty()) return 3;
    if (arg[0] == '?') return 0;
    if (arg[0] != '-') return 3;
    for (char c : arg.substr(1))
      if (std::string("-cCnNvV").find(c) == std::string::npos) return 2;
  }
  return -1;
}

bool Mentions(const std::vector<std::string>& args, char upper) {
  for (const std::string& whole : args) {
    const std::string arg = whole.substr(0, 128);
    for (char c : arg)
      if (c == upper || c == upper - 'A' + 'a') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const std::string command_line = std::string("PURGDIR.EXE") + '\0' + text + '\0' + '\0';

  std::vector<std::string> split = os2::SplitCommandLine(command_line);
  Check(!split.empty() && split[0] == "PURGDIR.EXE");
  std::vector<std::string> args(split.begin() + 1, split.end());
  for (const std::string& arg : args) {
    Check(arg.find('\0') == std::string::npos && arg.find('"') == std::string::npos);
    Check(IsSubsequence(arg, text));
  }
  if (text.find('"') == std::string::npos) Check(args == SplitAtBlanks(text));

  fuzzing::Os2StandIn services;
  os2::Program program(services);
  program.command_line = split;
  int end = -1;
  try {
    os2::ParseOptions(program);
  } catch (const fuzzing::Ended& e) {
    end = e.code;
  }
  Check(end == ExpectedEnd(args));
  const os2::Settings& s = program.settings;
  switch (end) {
    case -1:
      Check(s.CurrentDirectory == Mentions(args, 'C') && s.NoPromptMode == Mentions(args, 'N') &&
            s.VerboseMode == Mentions(args, 'V'));
      Check(services.out.empty());
      break;
    case 2: Check(services.out == "** Error: Invalid option **\r\n"); break;
    case 3: Check(services.out == "** Error: Invalid syntax **\r\n"); break;
    case 0: Check(services.out.rfind("Available parameters:\r\n", 0) == 0); break;
    default: Check(false);
  }
  Check(s.CurrentDirectory <= 1 && s.NoPromptMode <= 1 && s.VerboseMode <= 1);
  Check(services.err.empty());
  return 0;
}
