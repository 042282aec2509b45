#include "os2/services/linux_services.h"

#include <cstring>

#include "os2/services/closing_behind.h"
#include "os2/services/entry_operations.h"
#include "os2/services/lookup_at_use.h"
#include "os2/services/thread_count.h"
#include "os2/services/whole_file.h"

namespace os2 {

LinuxServices::LinuxServices(std::vector<std::string> argv, std::vector<std::string> environment)
    : drive_(argv, environment) {
  const unsigned threads = linux_layer::ThreadCount(environment);
  searches_.UseThreads(threads);
  linux_layer::StartClosingBehind(threads);
  if (!drive_.refusal().empty()) return;
  if (int host_errno = current_.Start(drive_.start()))
    drive_.Refuse(std::string("purgdir-os2: cannot open the current directory: ") +
                  std::strerror(host_errno));
}

Error LinuxServices::DosFindFirst(const char* pattern, std::uint16_t* handle,
                                  std::uint16_t attribute, FindBuf* buf) {
  return searches_.First(current_, pattern, handle, attribute, buf);
}

Error LinuxServices::DosFindNext(std::uint16_t handle, FindBuf* buf) {
  return searches_.Next(current_, handle, buf);
}

Error LinuxServices::DosFindClose(std::uint16_t handle) { return searches_.Close(handle); }

Error LinuxServices::DosDelete(const char* name) {
  linux_layer::LookedUp looked;
  // A lookup taken ahead is made good now (lookup_at_use.h): a name it
  // matches is a plain name of the current directory, where the process
  // stands.
  const bool ahead = searches_.TakeLookedUp(current_, name, looked) &&
                     linux_layer::ConfirmAtUse(current_.fd(), name, true, looked);
  return linux_layer::DeleteFile(current_, name, ahead ? &looked : nullptr);
}

Error LinuxServices::DosChDir(const char* path) { return current_.Change(path); }

Error LinuxServices::DosRmDir(const char* path) {
  return linux_layer::RemoveDirectory(current_, path);
}

Error LinuxServices::DosQCurDir(std::uint16_t drive, char* buf, std::size_t room) {
  return current_.Query(drive, buf, room);
}

Error LinuxServices::DosWrite(std::uint16_t handle, const char* text, std::size_t length) {
  if (linux_layer::IsWholeFile(handle)) return linux_layer::WriteWholeFile(text, length);
  return console_.Write(handle, text, length);
}

Error LinuxServices::KbdOpen() { return console_.OpenKeyboard(); }

Error LinuxServices::KbdStringIn(char* buf, std::size_t room, std::size_t* length) {
  return console_.ReadLine(buf, room, length);
}

Error LinuxServices::KbdClose() { return console_.CloseKeyboard(); }

std::string LinuxServices::CommandLine() { return drive_.command_line(); }

Error LinuxServices::DosSetSigHandler(SignalHandler handler) {
  return console_.SetBreakHandler(handler);
}

Error LinuxServices::DosOpen(const char* name, std::uint16_t* handle) {
  return linux_layer::OpenFile(current_, name, handle);
}

Error LinuxServices::DosClose(std::uint16_t handle) { return linux_layer::CloseFile(handle); }

Error LinuxServices::DosGetModName(char* buf, std::size_t room) {
  return drive_.ModuleName(buf, room);
}

std::string LinuxServices::StartRefusal() { return drive_.refusal(); }

void LinuxServices::DosExit(std::uint8_t code) {
  // The space of what was removed comes back before the caller learns the
  // code.
  linux_layer::FinishClosingBehind();
  console_.Exit(code);
}

}  // namespace os2
