#include "os2/terminate.h"

#include <string>

#include "os2/console.h"

namespace os2 {
namespace {

void WriteLine(Program& p, const char* text) {
  WriteText(p, text);
  WriteLineEnd(p);
}

// Frames the text on one line, so "Invalid option" is written as "** Error: Invalid option **".
void WriteErrorLine(Program& p, const char* text) {
  WriteText(p, "** Error: ");
  WriteMessage(p, MakeMessage(text));
  WriteText(p, " **");
  WriteLineEnd(p);
}

void WriteErrorText(Program& p, const std::string& text) {
  WriteShown(p, kStdErr, text.data(), text.size());
  p.services.DosWrite(kStdErr, "\n", 1);
}

}  // namespace

void AddToEnding(Program& p) {
  for (const std::uint32_t id : p.left.first) {
    std::string host_path;
    std::string reason;
    if (p.services.DescribeFailure(id, host_path, reason))
      WriteErrorText(p, "purgdir-os2: cannot remove '" + host_path + "': " + reason);
  }
  if (p.left.count > p.left.first.size())
    WriteErrorText(p, "purgdir-os2: " + std::to_string(p.left.count - p.left.first.size()) +
                          " more entries left behind");
  if (p.run_accepted) p.services.WriteReport(!p.settings.CurrentDirectory);
}

void Terminate(Program& p, std::uint16_t code) {
  std::uint8_t exit_code = 0;
  switch (code) {
    case kTerminateAborted:
      WriteErrorLine(p, "Operation Aborted");
      exit_code = 1;
      break;
    case kTerminateInvalidOption:
      WriteErrorLine(p, "Invalid option");
      exit_code = 2;
      break;
    case kTerminateInvalidSyntax:
      WriteErrorLine(p, "Invalid syntax");
      exit_code = 3;
      break;
    case kTerminateHelp:
      WriteLine(p, "Available parameters:");
      WriteLine(p, "    -c  : current directory (include deletion of starting directory files)");
      WriteLine(p, "    -n  : no prompt mode    (suppress confirmation prompt before process)");
      WriteLine(p, "    -v  : verbose mode      (display complete process information)");
      break;
    case kTerminateCompleted:
      WriteLineEnd(p);
      WriteLine(p, "** Processing Completed **");
      break;
    case kTerminateSystemOrHidden:
      WriteLineEnd(p);
      WriteLine(p, "** Error: SYSTEM or HIDDEN files exist **");
      WriteLine(p, "          Please set their attibute to NORMAL before to proceed");
      exit_code = 6;
      break;
    default: break;
  }
  AddToEnding(p);
  ExitProcess(p, exit_code);
}

}  // namespace os2
