#include "os2/driver.h"

#include <cstring>

#include "os2/console.h"
#include "os2/fileops.h"
#include "os2/message.h"
#include "os2/options.h"
#include "os2/state.h"
#include "os2/terminate.h"
#include "os2/walk.h"

namespace os2 {
namespace {

constexpr std::size_t kLineRoom = 256;
constexpr std::size_t kAnswerRoom = 80;

// The running program, for the break handler alone.
Program* g_running = nullptr;

bool IsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == 26 || c == ' '; }

// The refusal is the host's message, not the program's: its line ends with
// the host's LF.
void RefuseStart(Program& p, const std::string& why) {
  if (why.empty()) return;
  WriteShown(p, kStdErr, why.data(), why.size());
  p.services.DosWrite(kStdErr, "\n", 1);
  ExitProcess(p, 1);
}

// The banner's first line: the program's name and version.
void ShowVersionLine(Program& p) {
  WriteText(p, "PURGDIR Version 1.2");
  WriteText(p, "  ");
  WriteText(p, "(C) The purgdir authors. Free to use; no warranty.");
  WriteLineEnd(p);
}

// The first two banner lines.
void ShowBanner(Program& p) {
  ShowVersionLine(p);
  WriteText(p, "Syntax: PURGDIR [-c] [-n] [-v]");
  WriteRightJustified(p, " ", 27);
  WriteText(p, "Reports: see README");
  WriteLineEnd(p);
}

// Asks the (y/n) question and reads the answer from the keyboard; goes on
// only when its first character is Y or y, else Terminate code 1.
void Confirm(Program& p) {
  p.services.KbdOpen();
  WriteText(p, "Are you sure you want to delete all sub-directories and files (y/n)?");
  char line[kLineRoom];
  std::size_t length = 0;
  std::size_t at = 0;
  for (;;) {
    while (at < length && IsSeparator(line[at])) ++at;
    if (at < length) break;
    // Nothing but separators so far: the next line, without asking again.
    char typed[kKbdRoom];
    std::size_t n = 0;
    if (p.services.KbdStringIn(typed, sizeof typed, &n) != kNoError) {
      // The input ended before an answer: refused.
      p.services.KbdClose();
      WriteLineEnd(p);
      Terminate(p, kTerminateAborted);
    }
    WriteLineEnd(p);
    if (n > kLineRoom - 2) n = kLineRoom - 2;
    std::memcpy(line, typed, n);
    line[n] = '\r';
    line[n + 1] = '\n';
    length = n + 2;
    at = 0;
  }
  p.services.KbdClose();
  char answer[kAnswerRoom];
  std::size_t k = 0;
  while (at < length && !IsSeparator(line[at]) && k < kAnswerRoom) answer[k++] = line[at++];
  WriteLineEnd(p);
  char first = answer[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  if (first != 'Y') Terminate(p, kTerminateAborted);
}

// Steps 1 to 8; never returns.
[[noreturn]] void RunDriver(Program& p) {
  if (AskedForVersion(p.command_line)) {
    ShowVersionLine(p);
    ExitProcess(p, 0);
  }
  ShowBanner(p);
  WriteText(p, "        PURGDIR ? for help");
  WriteText(p, "             ");
  WriteText(p, "** BETA **: Version for OS/2 1.1 and 1.2");
  WriteLineEnd(p);
  WriteLineEnd(p);
  ParseOptions(p);
  // Outside the drive, or the host's own root: nothing is asked or touched.
  RefuseStart(p, p.services.StartRefusal());
  if (!p.settings.NoPromptMode) Confirm(p);
  GetDir(p, 0, p.StartingDirectory, kPathRoom, CallSite{kFromDriver, 5, 0});
  VerboseWriteLine(p,
                   JoinMessage(MakeMessage("Starting Directory:"), p.StartingDirectory, kPathRoom));
  VerboseWriteLine(p, MessageText{});
  WalkTree(p);
}

// The user's break: "^C" on standard error, exit code 3. It takes no
// arguments, as the services call it, and works on the running program.
void OnBreak() {
  g_running->services.DosWrite(kStdErr, "^C", 2);
  ExitProcess(*g_running, 3);
}

}  // namespace

void RunProgram(Program& p) {
  g_running = &p;
  p.command_line = SplitCommandLine(p.services.CommandLine());
  p.services.DosSetSigHandler(OnBreak);
  RunDriver(p);
}

void ProgramMain(Services& services) {
  Program program(services);
  RunProgram(program);
}

}  // namespace os2
