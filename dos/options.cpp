#include "dos/options.h"

#include <algorithm>

#include "dos/config.h"
#include "dos/console.h"

namespace dos {
namespace {
constexpr std::size_t kWordLength = 79;  // a word of the command tail is cut after this
}  // namespace

std::vector<std::string> SplitCommandTail(const std::string& tail) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    std::size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    // A long run is cut, not split: i has already passed its end, so 100 characters give one word
    // of 79 and the rest is dropped.
    if (i > start) words.push_back(tail.substr(start, std::min(i - start, kWordLength)));
  }
  return words;
}

void ParseOptions(Program& p) {
  bool WriteConfigRequested = false;
  const std::string tail = p.services.CommandTail();
  // The Linux habit: "--help" alone is asked as "?" is.
  if (tail == "--help") Terminate(p, Ending::kHelp);
  for (const std::string& arg : SplitCommandTail(tail)) {
    if (arg[0] != '-') Terminate(p, arg[0] == '?' ? Ending::kHelp : Ending::kInvalidSyntax);
    const std::size_t length = arg.size();
    for (std::size_t i = 1; i < length; ++i) {
      char c = arg[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      const char next = i + 1 < length ? arg[i + 1] : '\0';
      std::uint8_t* flag = nullptr;
      switch (c) {
        case 'C': flag = &p.settings.CurrentDirectory; break;
        case 'N': flag = &p.settings.NoPromptMode; break;
        case 'T': flag = &p.settings.TurboMode; break;
        case 'V': flag = &p.settings.VerboseMode; break;
        case 'W':
          WriteConfigRequested = true;
          if (next == '+' || next == '-') ++i;
          continue;
        default: Terminate(p, Ending::kInvalidOption);
      }
      if (next == '+') {
        *flag = 1;
        ++i;
      } else if (next == '-') {
        *flag = 0;
        ++i;
      } else {
        *flag = 1;
      }
    }
  }
  if (p.settings.TurboMode && p.settings.VerboseMode)
    VerboseWriteLine(p, "You can turn Turbo mode OFF for more Verbose output...");
  if (WriteConfigRequested) WriteConfig(p);
}

}  // namespace dos
