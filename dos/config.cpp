#include "dos/config.h"

#include "dos/console.h"

namespace dos {

// The whole path is used for opening, creating and the message: a path cut
// short would name some other file than the one reported. Without the
// variable and without a program path on the drive there is no file: a
// name relative to the current directory would be a file of the very tree
// about to be purged, able to answer the questions for the user.
std::string ConfigPath(Program& p) {
  std::string dir = p.services.Environment("PURGDIR");
  if (!dir.empty()) {
    if (dir.back() != '\\') dir += '\\';
    return dir + "PURGDIR.CFG";
  }
  std::string program = p.services.ProgramPath();
  if (program.empty()) return "";
  program.resize(program.size() >= 3 ? program.size() - 3 : 0);
  return program + "CFG";
}

bool FileExists(Program& p, const std::string& name) {
  SettleOutput(p);
  int handle = -1;
  Error e = p.services.Open(name.c_str(), handle);
  if (!e) e = p.services.Close(handle);
  RecordFileError(p, e);
  const bool exists = p.PendingIoError == 0 && !name.empty();
  p.PendingIoError = 0;
  return exists;
}

void ReadConfig(Program& p) {
  const std::string path = ConfigPath(p);
  if (path.empty() || !FileExists(p, path)) return;
  int handle = -1;
  RecordFileError(p, p.services.Open(path.c_str(), handle));
  CheckIo(p, {kStepReadConfig, kCheckConfigOpened});
  char record[4] = {};
  std::size_t got = 0;
  Error e = p.services.Read(handle, record, sizeof record, got);
  RecordFileError(p, e ? e : got < sizeof record ? kDiskReadError : kOk);
  CheckIo(p, {kStepReadConfig, kCheckConfigRead});
  RecordFileError(p, p.services.Close(handle));
  CheckIo(p, {kStepReadConfig, kCheckConfigClosed});
  p.settings.CurrentDirectory = static_cast<std::uint8_t>(record[0]);
  p.settings.VerboseMode = static_cast<std::uint8_t>(record[1]);
  p.settings.NoPromptMode = static_cast<std::uint8_t>(record[2]);
  p.settings.TurboMode = static_cast<std::uint8_t>(record[3]);
  std::string line = "Using configuration file: ";
  AppendShown(line, path);
  WriteLine(p, line);
  CheckIo(p, {kStepReadConfig, kCheckConfigNamed});
}

void WriteConfig(Program& p) {
  // A run that may not go on writes nothing; the driver gives its refusal.
  if (!p.services.StartRefusal().empty()) return;
  const std::string path = ConfigPath(p);
  if (path.empty()) {
    p.config_write_failed = true;
    Terminate(p, Ending::kConfigWritten);
  }
  int handle = -1;
  Error e = p.services.Create(path.c_str(), handle);
  bool failed = e != kOk;
  RecordFileError(p, e);
  if (!failed) {
    const char ConfigRecord[4] = {
        static_cast<char>(p.settings.CurrentDirectory), static_cast<char>(p.settings.VerboseMode),
        static_cast<char>(p.settings.NoPromptMode), static_cast<char>(p.settings.TurboMode)};
    e = p.services.Write(handle, ConfigRecord, sizeof ConfigRecord);
    failed = failed || e;
    RecordFileError(p, e);
    e = p.services.Close(handle);
    failed = failed || e;
    RecordFileError(p, e);
  }
  p.config_write_failed = failed;
  Terminate(p, Ending::kConfigWritten);
}

}  // namespace dos
