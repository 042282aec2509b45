/*
 * Turns command-line text into settings in two steps: SplitCommandLine cuts the raw text into a
 * vector with the program name in slot 0, and ParseOptions walks such a vector from slot 1,
 * setting flags or ending the run through Terminate. AskedForVersion is a separate test on a split
 * command line and changes nothing.
 */
#include "os2/options.h"

#include "os2/terminate.h"

namespace os2 {
namespace {

constexpr std::size_t kArgumentRoom = 128;

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> out;
  std::size_t name_end = command_line.find('\0');
  if (name_end == std::string::npos) name_end = command_line.size();
  out.push_back(command_line.substr(0, name_end));
  // Without a NUL the whole string is the name; text_begin then equals its size, which substr
  // still accepts, and no arguments follow.
  std::size_t text_begin = name_end < command_line.size() ? name_end + 1 : name_end;
  std::size_t text_end = command_line.find('\0', text_begin);
  if (text_end == std::string::npos) text_end = command_line.size();
  const std::string text = command_line.substr(text_begin, text_end - text_begin);

  // The text -v "a b"c -n yields -v, then a b, then -n: the c is lost to the skip after the
  // closing quote.
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && text[i] == ' ') ++i;
    if (i >= n) break;
    std::string arg;
    bool quoting = false;
    for (;;) {
      if (i >= n) {  // the end of the text ends the argument, quoted or not
        out.push_back(arg);
        return out;
      }
      char c = text[i++];
      if (quoting) {
        if (c == '"') {
          out.push_back(arg);
          // This can leave i at n + 1 when the quote ends the text, so the tests use >= and <
          // rather than equality.
          ++i;  // the character after the closing quote is skipped unexamined
          break;
        }
        arg.push_back(c);
      } else if (c == ' ') {
        out.push_back(arg);
        break;
      } else if (c == '"') {
        quoting = true;
      } else {
        arg.push_back(c);
      }
    }
  }
  return out;
}

bool AskedForVersion(const std::vector<std::string>& command_line) {
  return command_line.size() == 2 && command_line[1] == "--version";
}

void ParseOptions(Program& p) {
  p.settings.VerboseMode = 0;
  p.settings.NoPromptMode = 0;
  // The Linux habit: "--help" alone is asked as "?" is.
  if (p.command_line.size() == 2 && p.command_line[1] == "--help") Terminate(p, kTerminateHelp);
  for (std::size_t k = 1; k < p.command_line.size(); ++k) {
    // Characters past the 128th are never looked at, so a bad letter there goes unreported.
    const std::string arg = p.command_line[k].substr(0, kArgumentRoom);
    if (!arg.empty() && arg[0] == '-') {
      // Letters may be bundled: -vn sets both flags. Hyphens are skipped, so --v works as -v,
      // while --help -v ends at H as an invalid option.
      for (std::size_t i = 1; i < arg.size(); ++i) {
        char c = arg[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        switch (c) {
          case '-': break;
          case 'C': p.settings.CurrentDirectory = 1; break;
          case 'N': p.settings.NoPromptMode = 1; break;
          case 'V': p.settings.VerboseMode = 1; break;
          default: Terminate(p, kTerminateInvalidOption);
        }
      }
    } else if (!arg.empty() && arg[0] == '?') {
      Terminate(p, kTerminateHelp);
    } else {
      // An empty argument, as a pair of quotes gives, lands here too.
      Terminate(p, kTerminateInvalidSyntax);
    }
  }
}

}  // namespace os2
