// The DOS command line, from the program's arguments to the end of the
// option parser: the layer's JoinCommandTail joins the arguments into the tail,
// SplitCommandTail cuts it into words, ParseOptions reads them.
//
// Input: the arguments, separated by NUL bytes.
// Promised: no crash; the tail is the arguments joined with single blanks,
// cut to 127 characters; the words are its runs of characters above 32,
// each cut to 79; the parser either comes back, or ends with exit code 2
// (invalid option), 3 (invalid syntax), 4 (help) or 8 (configuration file
// written, holding exactly the four settings), as the words say; every
// setting is then 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "dos_stand_in.h"
#include "dos/options.h"
#include "dos/services/host_paths.h"
#include "dos/state.h"

using fuzz::Check;

namespace {


struct Expected {
  int end = -1;  // -1: the parser comes back
  dos::Settings settings;
};

// The words' meaning, worked out independently of the parser.
Expected Meaning(const std::vector<std::string>& words) {
  Expected x;
  bool write = false;
  for (const std::string& word : words) {
    if (word[0] != '-') {
      x.end = word[0] == '?' ? 4 : 3;
      return x;
    }
    for (std::size_t i = 1; i < word.size(); ++i) {
      char c = word[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      char next = i + 1 < word.size() ? word[i + 1] : '\0';
      std::uint8_t* flag = c == 'C'   ? &x.settings.CurrentDirectory
                           : c == 'N' ? &x.settings.NoPromptMode
                           : c == 'T' ? &x.settings.TurboMode
                           : c == 'V' ? &x.settings.VerboseMode
                                      : nullptr;
      if (c == 'W') {
        write = true;
        if (next == '+' || next == '-') ++i;
        continue;
      }
      if (flag == nullptr) {
        x.end = 2;
        return x;
      }
      *flag = next == '-' ? 0 : 1;
      if (next == '+' || next == '-') ++i;
    }
  }
  if (write) x.end = 8;
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string joined;
  {
    std::string arg;
    for (std::size_t i = 0; i <= size; ++i) {
      if (i == size || data[i] == 0) {
        args.push_back(arg);
        arg.clear();
      } else {
        arg.push_back(static_cast<char>(data[i]));
      }
    }
    for (std::size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];
  }

  const std::string tail = dos::JoinCommandTail(args);
  Check(tail == joined.substr(0, 127));

  std::vector<std::string> words = dos::SplitCommandTail(tail);
  std::vector<std::string> want;
  for (std::size_t i = 0; i < tail.size();) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    std::size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    if (i > start) want.push_back(tail.substr(start, i - start > 79 ? 79 : i - start));
  }
  Check(words == want);

  fuzzing::DosStandIn services;
  services.tail = tail;
  dos::Program p(services);
  int end = -1;
  try {
    dos::ParseOptions(p);
  } catch (const fuzzing::DosEnded& e) {
    end = e.code;
  }
  Expected x = Meaning(words);
  Check(end == x.end);
  const dos::Settings& s = p.settings;
  for (std::uint8_t flag : {s.CurrentDirectory, s.VerboseMode, s.NoPromptMode, s.TurboMode})
    Check(flag <= 1);
  if (end == -1 || end == 8)
    Check(s.CurrentDirectory == x.settings.CurrentDirectory &&
          s.VerboseMode == x.settings.VerboseMode && s.NoPromptMode == x.settings.NoPromptMode &&
          s.TurboMode == x.settings.TurboMode);
  if (end == 8) {
    const std::string record{static_cast<char>(s.CurrentDirectory),
                             static_cast<char>(s.VerboseMode),
                             static_cast<char>(s.NoPromptMode), static_cast<char>(s.TurboMode)};
    Check(services.created == record && services.created_path == "C:\\UTIL\\PURGDIR.CFG");
  } else {
    Check(services.created_path.empty());
  }
  static const char kHint[] = "You can turn Turbo mode OFF for more Verbose output...\r\n";
  if (end == -1 || end == 8) Check((services.out.find(kHint) != std::string::npos) ==
                                   (s.TurboMode && s.VerboseMode));
  if (end >= 2 && end <= 4) {
    static const char* const kErrors[] = {"Invalid option", "Invalid syntax", "Available parameters"};
    Check(services.out.rfind(std::string("** Error: ") + kErrors[end - 2] + " **\r\n", 0) == 0);
  }
  return 0;
}
