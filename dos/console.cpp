#include "dos/console.h"

#include <cstdio>
#include <cstdlib>

namespace dos {

namespace {

const char* const kBannerNotice = "(C) The purgdir authors. Free to use; no warranty.";
const char* const kContactLine = "By purgdir@example.org";

constexpr char kEndOfFile = 26;
constexpr std::size_t kVerboseWidth = 80;  // a verbose message is cut after this
constexpr std::size_t kAnswerWidth = 255;  // an answer line ends after this many characters

const char* const kHelpScreen[] = {
    "",
    "    -c  : Current directory (include deletion of starting directory files)",
    "    -n  : No prompt mode    (suppress confirmation prompt before processing)",
    "    -v  : Verbose mode      (display complete processing information)",
    "    -t  : Turbo mode        (faster but no verbose at the file level)",
    "    -w  : Config File       (create new PURGDIR.CFG configuration file)",
    "",
    "Follow each option by a switch indicator.  The '+' means 'turn-on' the option,",
    "the '-' means 'turn-off' the option.  No switch indicator default to '+'.",
    "Example: PURGDIR -vt+c-",
    "        Will enable VerboseMode (default on if no switch)",
    "        Will enable TurboMode (the '+' switch is used)",
    "        Will disable CurrentDirectory (the '-' switch is used)",
};

void RecordConsoleError(Program& p, Error e) {
  if (e && !p.PendingIoError) p.PendingIoError = e;
}

// One character of console input; the end-of-file character at the end.
char ReadChar(Program& p) {
  for (;;) {
    if (p.input_at == p.input_length) {
      std::size_t got = 0;
      Error e = p.services.Read(kStdIn, p.input, sizeof p.input, got);
      if (e) {
        RecordConsoleError(p, e);
        return kEndOfFile;
      }
      if (got == 0) return kEndOfFile;
      p.input_length = got;
      p.input_at = 0;
    }
    char c = p.input[p.input_at++];
    if (p.drop_line_feed) {
      p.drop_line_feed = false;
      if (c == '\n') continue;
    }
    return c;
  }
}

// The error line of the endings 1 to 4 and the help screen after it.
void WriteErrorAndHelp(Program& p, const char* error) {
  WriteLine(p, std::string("** Error: ") + error + " **");
  for (const char* l : kHelpScreen) WriteLine(p, l);
}

}  // namespace

void WriteText(Program& p, std::string_view text) {
  RecordConsoleError(p, p.services.Write(kStdOut, text.data(), text.size()));
}

void WriteLine(Program& p, std::string_view text) {
  p.line.assign(text);
  p.line += "\r\n";
  WriteText(p, p.line);
}

void RecordFileError(Program& p, Error e) {
  if (e) p.PendingIoError = e;
}

bool OutputIsNul(const Program& p) {
  return (p.OutputDeviceInfo & kDeviceCharacter) && (p.OutputDeviceInfo & kDeviceNul);
}

bool VerboseShown(const Program& p) { return p.settings.VerboseMode && !OutputIsNul(p); }

namespace {

// How many bytes the character at the start of `text` takes: a valid UTF-8
// sequence is one character however long; any other byte is one.
std::size_t Utf8CharacterBytes(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continues = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  std::size_t bytes = 1;
  unsigned char low = 0x80, high = 0xBF;  // where the second byte must lie
  if (lead >= 0xC2 && lead <= 0xDF) {
    bytes = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    bytes = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    bytes = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 1;
  }
  if (!continues(1) || byte(1) < low || byte(1) > high) return 1;
  for (std::size_t i = 2; i < bytes; ++i)
    if (!continues(i)) return 1;
  return bytes;
}

}  // namespace

std::size_t VerboseCut(std::string_view message) {
  if (message.size() <= kVerboseWidth) return message.size();  // as many characters at most
  std::size_t at = 0;
  for (std::size_t characters = 0; characters < kVerboseWidth && at < message.size(); ++characters)
    at += Utf8CharacterBytes(message.substr(at));
  return at;
}

void VerboseWrite(Program& p, std::string_view message) {
  if (!VerboseShown(p)) return;
  WriteText(p, message.substr(0, VerboseCut(message)));
}

void VerboseWriteLine(Program& p, std::string_view message) {
  if (!VerboseShown(p)) return;
  WriteLine(p, message.substr(0, VerboseCut(message)));
}

void VerboseWriteComposedLine(Program& p) {
  if (!VerboseShown(p)) return;
  p.line.resize(VerboseCut(p.line));
  p.line += "\r\n";
  WriteText(p, p.line);
}

void AppendShown(std::string& out, std::string_view host_text) {
  for (std::size_t i = 0; i < host_text.size(); ++i) {
    const auto c = static_cast<unsigned char>(host_text[i]);
    if (c == 0xC2 && i + 1 < host_text.size()) {
      // U+0080 to U+009F in UTF-8: one character, one '?'.
      const auto next = static_cast<unsigned char>(host_text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += '?';
        ++i;
        continue;
      }
    }
    out += c < 32 || c == 127 ? '?' : host_text[i];
  }
}

void WriteErrorLineShown(Program& p, std::string_view line) {
  std::string shown;
  AppendShown(shown, line);
  p.services.WriteErrorLine(shown);
}

bool GetDeviceInfo(Program& p) {
  std::uint16_t word = 0;
  if (p.services.GetDeviceInfo(kStdOut, word)) return false;
  p.OutputDeviceInfo = word;
  return true;
}

void ShowVersionLine(Program& p) {
  WriteLine(p, std::string("PURGDIR Version 2.02 ") + kBannerNotice);
}

void ShowBanner(Program& p) {
  ShowVersionLine(p);
  WriteLine(p, std::string("Syntax: PURGDIR [-cnvtw]") + std::string(33, ' ') + kContactLine);
}

void RuntimeErrorStop(Program& p, Error number, CheckPoint at) {
  p.services.CloseConsoleStreams();
  char report[64];
  std::snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X.\r\n",
                static_cast<unsigned>(number), static_cast<unsigned>(at.step),
                static_cast<unsigned>(at.check));
  for (const char* c = report; *c; ++c) p.services.DirectConsoleOutput(*c);
  p.services.Exit(static_cast<std::uint8_t>(number));  // the exit code is the number's low byte
  std::abort();                                        // Exit does not return
}

void CheckIo(Program& p, CheckPoint at) {
  if (p.PendingIoError) RuntimeErrorStop(p, p.PendingIoError, at);
}

void Terminate(Program& p, Ending ending) {
  std::uint8_t exit_code = static_cast<std::uint8_t>(ending);
  switch (ending) {
    case Ending::kAborted: WriteErrorAndHelp(p, "Operation Aborted"); break;
    case Ending::kInvalidOption: WriteErrorAndHelp(p, "Invalid option"); break;
    case Ending::kInvalidSyntax: WriteErrorAndHelp(p, "Invalid syntax"); break;
    case Ending::kHelp: WriteErrorAndHelp(p, "Available parameters"); break;
    case Ending::kCompleted:
      exit_code = 0;
      if (!OutputIsNul(p)) {
        WriteLine(p, "");
        WriteLine(p, "** Processing Completed **");
      }
      break;
    case Ending::kNoDeviceInfo:
      WriteLine(p, "");
      WriteLine(p, "** Internal Error: Failed to get device information for output **");
      break;
    case Ending::kConfigWritten:
      // A configuration file that could not be stored is not reported as written.
      if (!OutputIsNul(p) && !p.config_write_failed) {
        WriteLine(p, "");
        WriteLine(p, "** Configuration File Written **");
      }
      break;
  }
  p.services.Exit(exit_code);
  std::abort();  // Exit does not return
}

void Confirm(Program& p, std::string_view question, std::uint16_t step) {
  WriteText(p, question);
  CheckIo(p, {step, kCheckQuestionWritten});
  // The first character of the line; then the rest of the line up to and
  // including its CR (or LF) and an LF right after a CR. A line that has
  // no end within its 255 characters ends there: input that never ends a
  // line cannot keep the question waiting.
  char answer = ReadChar(p);
  char c = answer;
  for (std::size_t taken = 1; c != '\r' && c != '\n' && c != kEndOfFile && taken < kAnswerWidth;
       ++taken)
    c = ReadChar(p);
  if (c == '\r') {
    if (p.input_at < p.input_length) {
      if (p.input[p.input_at] == '\n') ++p.input_at;
    } else {
      p.drop_line_feed = true;  // not read yet: waiting for it could hang on a terminal
    }
  }
  CheckIo(p, {step, kCheckAnswerRead});
  WriteText(p, "\r\n");
  CheckIo(p, {step, kCheckAnswerEnded});
  if (answer >= 'a' && answer <= 'z') answer = static_cast<char>(answer - 'a' + 'A');
  if (answer != 'Y') Terminate(p, Ending::kAborted);
}

}  // namespace dos
