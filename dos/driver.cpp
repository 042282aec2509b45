#include "dos/driver.h"

#include "dos/config.h"
#include "dos/console.h"
#include "dos/options.h"
#include "dos/statistics.h"
#include "dos/walk.h"

namespace dos {
namespace {
constexpr std::uint8_t kRefusedExitCode = 1;  // the starting directory may not be purged
}  // namespace

void RunDriver(Program& p) {
  // The Linux habit: "--version" alone shows the banner's first line.
  if (p.services.CommandTail() == "--version") {
    ShowVersionLine(p);
    p.services.Exit(0);
  }
  ShowBanner(p);
  WriteLine(p, "        PURGDIR ? for help");
  CheckIo(p, {kStepHelpHint, kCheckLineWritten});
  WriteLine(p, "");
  CheckIo(p, {kStepBlankLine, kCheckLineWritten});

  ReadConfig(p);
  ParseOptions(p);

  // The command line is accepted; nothing is asked or changed yet. A
  // directory off the drive, or the host's own root, is never purged.
  const std::string refusal = p.services.StartRefusal();
  if (!refusal.empty()) {
    WriteErrorLineShown(p, refusal);
    p.services.Exit(kRefusedExitCode);
  }

  if (!GetDeviceInfo(p)) Terminate(p, Ending::kNoDeviceInfo);
  if (!p.settings.NoPromptMode && !OutputIsNul(p))
    Confirm(p, "Are you sure you want to delete all sub-directories and files (y/n)?",
            kStepFirstQuestion);
  if (p.settings.TurboMode) VerboseWriteLine(p, "TURBO mode ON!");

  FullPath(p, p.StartingDirectory);
  std::string line = "Starting Directory:";
  AppendShown(line, p.StartingDirectory);
  VerboseWriteLine(p, line);
  VerboseWriteLine(p, "");

  if (!p.settings.NoPromptMode) {
    ShowStatistics(p);
    Confirm(p, "Are you still sure (y/n)?", kStepSecondQuestion);
  }
  WalkTree(p);
  // A run never claims to be complete when something it was asked to
  // remove is still there because an operation failed.
  if (p.LeftBehind) RuntimeErrorStop(p, p.LeftBehind, {kStepWalk, kCheckLeftBehind});
  Terminate(p, Ending::kCompleted);
}

}  // namespace dos
