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

bool IsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == 26 || c == ' '; }

void RefuseStart(const std::string& why) {
  if (why.empty()) return;
  Svc().DosWrite(kStdErr, why.data(), why.size());
  Svc().DosWrite(kStdErr, "\n", 1);  // the host's message, with the host's line end
  ExitProcess(1);
}

}  // namespace

void ShowBanner() {
  WriteText("PURGDIR Version 1.2");
  WriteText("  ");
  WriteText("(C) The purgdir authors. Free to use; no warranty.");
  WriteLineEnd();
  WriteText("Syntax: PURGDIR [-c] [-n] [-v]");
  WriteRightJustified(" ", 27);
  WriteText("Reports: see README");
  WriteLineEnd();
}

void Confirm() {
  Svc().KbdOpen();
  WriteText("Are you sure you want to delete all sub-directories and files (y/n)?");
  char line[kLineRoom];
  std::size_t length = 0;
  std::size_t at = 0;
  for (;;) {
    while (at < length && IsSeparator(line[at])) ++at;
    if (at < length) break;
    // Nothing but separators so far: the next line, without asking again.
    char typed[kKbdRoom];
    std::size_t n = 0;
    if (Svc().KbdStringIn(typed, sizeof typed, &n) != kNoError) {
      // The input ended before an answer: refused.
      Svc().KbdClose();
      WriteLineEnd();
      Terminate(kTerminateAborted);
    }
    WriteLineEnd();
    if (n > kLineRoom - 2) n = kLineRoom - 2;
    std::memcpy(line, typed, n);
    line[n] = '\r';
    line[n + 1] = '\n';
    length = n + 2;
    at = 0;
  }
  Svc().KbdClose();
  char answer[kAnswerRoom];
  std::size_t k = 0;
  while (at < length && !IsSeparator(line[at]) && k < kAnswerRoom) answer[k++] = line[at++];
  WriteLineEnd();
  char first = answer[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  if (first != 'Y') Terminate(kTerminateAborted);
}

void OnBreak() {
  Svc().DosWrite(kStdErr, "^C", 2);
  ExitProcess(3);
}

void RunDriver() {
  ShowBanner();
  WriteText("        PURGDIR ? for help");
  WriteText("             ");
  WriteText("** BETA **: Version for OS/2 1.1 and 1.2");
  WriteLineEnd();
  WriteLineEnd();
  ParseOptions();
  // Outside the drive, or the host's own root: nothing is asked or touched.
  RefuseStart(Svc().StartRefusal());
  if (!g_settings.NoPromptMode) Confirm();
  GetDir(0, StartingDirectory, kPathRoom, CallSite{kFromDriver, 5, 0});
  VerboseWriteLine(JoinMessage(MakeMessage("Starting Directory:"), StartingDirectory, kPathRoom));
  VerboseWriteLine(MessageText{});
  WalkTree();
}

void ProgramMain(Services& services) {
  ResetState(&services);
  g_command_line = SplitCommandLine(services.CommandLine());
  services.DosSetSigHandler(OnBreak);
  RunDriver();
}

}  // namespace os2
