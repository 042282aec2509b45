// The DOS command line, from the program's arguments to the end of the
// option parser: the layer's JoinCommandTail joins the arguments into the tail,
// SplitCommandTail cuts it into words, ParseOptions reads them.
//
// Input: the arguments, separated by NUL bytes.
// Promised: no crash; the tail is the arguments joined with single blanks,
// cut to 127 characters; the words are runs of the tail's characters above
// 32, in order, none longer than 79; the parser either comes back (every word
// an option word, beginning with '-'), or ends with exit code 2 (invalid
// option), 3 (invalid syntax), 4 (help: a word beginning with '?', or the
// tail exactly "--help", the one argument of that Linux habit) or 8
// (configuration file written, holding exactly the four settings), with its
// error line for 2 to 4; every setting is then 0 or 1, and the Turbo hint is
// shown exactly when both Turbo and Verbose are on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "dos/options.h"
#include "dos/services/host_paths.h"
#include "dos/state.h"
#include "tests/dos/stand_in/fake_services.h"

using fuzz::Check;

namespace {

// Each word is the next run of the tail's characters above 32, whole or its
// first 79 characters, and no run is left out.
bool WordsOfTail(const std::string& tail, const std::vector<std::string>& words) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t at = 0;
  for (const std::string& word : words) {
    while (at < tail.size() && blank(tail[at])) ++at;
    if (word.empty() || word.size() > 79 || tail.compare(at, word.size(), word) != 0) return false;
    for (char c : word)
      if (blank(c)) return false;
    at += word.size();
    if (at < tail.size() && !blank(tail[at])) {
      if (word.size() < 79) return false;  // only a long run is cut
      while (at < tail.size() && !blank(tail[at])) ++at;
    }
  }
  while (at < tail.size() && blank(tail[at])) ++at;
  return at == tail.size();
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
  Check(WordsOfTail(tail, words));

  dos::stand_in::FakeServices services;
  services.tail = tail;
  services.program_path = "C:\\UTIL\\PURGDIR.EXE";
  dos::Program p(services);
  int end = -1;
  try {
    dos::ParseOptions(p);
  } catch (const dos::stand_in::ExitCalled& e) {
    end = e.code;
  }
  Check(end == -1 || end == 2 || end == 3 || end == 4 || end == 8);
  if (end == -1) {
    for (const std::string& word : words) Check(word[0] == '-');
  }
  if (end == 4) {
    bool help = tail == "--help";
    for (const std::string& word : words) help = help || word[0] == '?';
    Check(help);
  }
  const dos::Settings& s = p.settings;
  for (std::uint8_t flag : {s.CurrentDirectory, s.VerboseMode, s.NoPromptMode, s.TurboMode})
    Check(flag <= 1);
  if (end == 8) {
    const std::string record{static_cast<char>(s.CurrentDirectory),
                             static_cast<char>(s.VerboseMode), static_cast<char>(s.NoPromptMode),
                             static_cast<char>(s.TurboMode)};
    Check(services.files.size() == 1 && services.files.count("C:\\UTIL\\PURGDIR.CFG") == 1 &&
          services.files["C:\\UTIL\\PURGDIR.CFG"].content == record);
  } else {
    Check(services.files.empty());
  }
  static const char kHint[] = "You can turn Turbo mode OFF for more Verbose output...\r\n";
  if (end == -1 || end == 8)
    Check((services.out.find(kHint) != std::string::npos) == (s.TurboMode && s.VerboseMode));
  if (end >= 2 && end <= 4) {
    static const char* const kErrors[] = {"Invalid option", "Invalid syntax",
                                          "Available parameters"};
    Check(services.out.rfind(std::string("** Error: ") + kErrors[end - 2] + " **\r\n", 0) == 0);
  }
  return 0;
}
