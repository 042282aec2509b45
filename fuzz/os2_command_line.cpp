// The OS/2 command line, from the text the system hands over to the end of
// the option parser: SplitCommandLine, then ParseOptions, on the stand-in
// services.
//
// Input: the argument text (bytes up to the first NUL).
// Promised: no crash; no argument holds a NUL or a double quote, and each
// is made of characters of the text in their order; a text without quotes
// splits into its blank-separated words. The parser either comes back with
// every setting 0 or 1, each on exactly when its letter appears in the
// arguments, or ends with exit code 2 (invalid option), 3 (invalid syntax)
// or 0 (help) and exactly that code's text; it ends at the first argument
// it does not accept, whatever follows, and that argument alone ends it the
// same way. The one exception is the Linux habit: "--help" as the only
// argument is the help screen; beside others it is the option word it
// always was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "os2/options.h"
#include "os2/state.h"
#include "tests/os2/stand_in/fake_services.h"

using fuzz::Check;

namespace {

using Args = std::vector<std::string>;

constexpr std::size_t kMaxArgumentsChecked = 64;

bool IsSubsequence(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

// The text's blank runs made one blank, none at either end.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Joined(const Args& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

struct Outcome {
  int end = -1;  // -1 accepted, else the exit code
  std::string out, err;
  os2::Settings settings;
};

Outcome Parse(const Args& args) {
  os2::stand_in::FakeServices services;
  os2::Program program(services);
  program.command_line.push_back("PURGDIR.EXE");
  program.command_line.insert(program.command_line.end(), args.begin(), args.end());
  Outcome o;
  try {
    os2::ParseOptions(program);
  } catch (const os2::stand_in::ExitCalled& e) {
    o.end = e.code;
  }
  o.out = services.out;
  o.err = services.err;
  o.settings = program.settings;
  return o;
}

bool Mentions(const Args& args, char upper) {
  for (const std::string& arg : args)
    for (char c : arg.substr(0, 128))
      if (c == upper || c == upper - 'A' + 'a') return true;
  return false;
}

void CheckEnding(const Outcome& o) {
  switch (o.end) {
    case -1: Check(o.out.empty()); break;
    case 2: Check(o.out == "** Error: Invalid option **\r\n"); break;
    case 3: Check(o.out == "** Error: Invalid syntax **\r\n"); break;
    case 0: Check(o.out.rfind("Available parameters:\r\n", 0) == 0); break;
    default: Check(false);
  }
  Check(o.err.empty());
  const os2::Settings& s = o.settings;
  Check(s.CurrentDirectory <= 1 && s.NoPromptMode <= 1 && s.VerboseMode <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const std::string command_line = std::string("PURGDIR.EXE") + '\0' + text + '\0' + '\0';

  Args split = os2::SplitCommandLine(command_line);
  Check(!split.empty() && split[0] == "PURGDIR.EXE");
  Args args(split.begin() + 1, split.end());
  for (const std::string& arg : args) {
    Check(arg.find('\0') == std::string::npos && arg.find('"') == std::string::npos);
    Check(IsSubsequence(arg, text));
  }
  if (text.find('"') == std::string::npos) {
    for (const std::string& arg : args) Check(!arg.empty() && arg.find(' ') == std::string::npos);
    Check(Joined(args) == Squeezed(text));
  }

  const Outcome whole = Parse(args);
  CheckEnding(whole);
  if (whole.end == -1) {
    for (const std::string& arg : args) Check(!arg.empty() && arg[0] == '-');
    const os2::Settings& s = whole.settings;
    Check(s.CurrentDirectory == Mentions(args, 'C') && s.NoPromptMode == Mentions(args, 'N') &&
          s.VerboseMode == Mentions(args, 'V'));
    return 0;
  }
  if (!args.empty() && args[0] == "--help") {
    // Alone, the help screen; first of several, an invalid option (its
    // second '-' is accepted, the 'h' is not).
    Check(whole.end == (args.size() == 1 ? 0 : 2));
    return 0;
  }
  if (args.size() > kMaxArgumentsChecked) return 0;
  // The first prefix of the arguments that ends the run ends it as the whole
  // list does, and its last argument ends it alone too.
  for (std::size_t k = 1; k <= args.size(); ++k) {
    const Outcome prefix = Parse(Args(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(k)));
    if (prefix.end == -1) continue;
    Check(prefix.end == whole.end && prefix.out == whole.out);
    const std::string& last = args[k - 1];
    Check(Parse({last}).end == (last == "--help" ? 0 : whole.end));
    if (whole.end == 0) Check(last[0] == '?');
    if (whole.end == 2) Check(last[0] == '-');
    if (whole.end == 3) Check(last.empty() || (last[0] != '-' && last[0] != '?'));
    return 0;
  }
  Check(false);  // the whole list ended the run, so some prefix does
  return 0;
}
