#include "os2/terminate.h"

#include "os2/console.h"
#include "os2/state.h"

namespace os2 {
namespace {

void WriteLine(const char* text) {
  WriteText(text);
  WriteLineEnd();
}

void WriteErrorLine(const char* text) {
  WriteText("** Error: ");
  WriteMessage(MakeMessage(text));
  WriteText(" **");
  WriteLineEnd();
}

}  // namespace

void Terminate(std::uint16_t code) {
  std::uint8_t exit_code = 0;
  switch (code) {
    case kTerminateAborted:
      WriteErrorLine("Operation Aborted");
      exit_code = 1;
      break;
    case kTerminateInvalidOption:
      WriteErrorLine("Invalid option");
      exit_code = 2;
      break;
    case kTerminateInvalidSyntax:
      WriteErrorLine("Invalid syntax");
      exit_code = 3;
      break;
    case kTerminateHelp:
      WriteLine("Available parameters:");
      WriteLine("    -c  : current directory (include deletion of starting directory files)");
      WriteLine("    -n  : no prompt mode    (suppress confirmation prompt before process)");
      WriteLine("    -v  : verbose mode      (display complete process information)");
      break;
    case kTerminateCompleted:
      WriteLineEnd();
      WriteLine("** Processing Completed **");
      break;
    case kTerminateSystemOrHidden:
      WriteLineEnd();
      WriteLine("** Error: SYSTEM or HIDDEN files exist **");
      WriteLine("          Please set their attibute to NORMAL before to proceed");
      exit_code = 6;
      break;
    default:
      break;
  }
  ExitProcess(exit_code);
}

}  // namespace os2
