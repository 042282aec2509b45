/*
 * Ends a run: the termination code selects the closing text and the exit code, the text is
 * written, and control then leaves through the one ExitProcess call at the bottom.
 */
#include "os2/terminate.h"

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

}  // namespace

void Terminate(Program& p, std::uint16_t code) {
  // Stays 0 for help, for completion and for a code without a case, which prints nothing; codes 1,
  // 2, 3 and 6 exit with their own number.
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
  // Cases must break, not return, to get here: the function is [[noreturn]].
  ExitProcess(p, exit_code);
}

}  // namespace os2
