#include "os2/services/linux_services.h"

#include <cstring>

#include "dos/services/remains.h"
#include "host/end_of_run.h"
#include "host/lookup_at_use.h"
#include "host/thread_count.h"
#include "host/whole_file.h"
#include "os2/services/entry_operations.h"
#include "os2/services/errors.h"

namespace os2 {

LinuxServices::LinuxServices(std::vector<std::string> argv, std::vector<std::string> environment)
    : budget_(host::ThreadCount(environment)), drive_(argv, environment) {
  // The closer's share of the budget comes first: the lookups ahead and
  // the removal ahead leave it free and take what is left.
  closer_.Start(budget_);
  searches_.UseHelpers(budget_, budget_.Threads() - 1, &closer_);
  current_.CloseBehindBy(&closer_);
  if (!drive_.refusal().empty()) return;
  if (int host_errno = current_.Start(drive_.start()))
    drive_.Refuse(std::string("purgdir-os2: cannot open the current directory: ") +
                  std::strerror(host_errno));
  if (!drive_.refusal().empty()) return;
  start_path_ = notes_.HostPath(current_);
  report_path_ = remains::ReportPath(drive_.Environment("PURGDIR_REPORT"), start_path_);
  if (!report_path_.empty()) remains::RunFailures().IndexByPath();
  if (!report_path_.empty() && remains::Inside(report_path_, start_path_))
    drive_.Refuse("purgdir-os2: the report " + report_path_ +
                  " (PURGDIR_REPORT) lies inside the tree being purged");
}

Error LinuxServices::DosFindFirst(const char* pattern, std::uint16_t* handle,
                                  std::uint16_t attribute, FindBuf* buf) {
  notes_.Begin();
  return notes_.AfterSearch(current_, searches_.First(current_, pattern, handle, attribute, buf));
}

Error LinuxServices::DosFindNext(std::uint16_t handle, FindBuf* buf) {
  notes_.Begin();
  return notes_.AfterSearch(current_, searches_.Next(current_, handle, buf));
}

Error LinuxServices::DosFindClose(std::uint16_t handle) { return searches_.Close(handle); }

Error LinuxServices::DosDelete(const char* name) {
  host::LookedUp looked;
  // A lookup taken ahead is made good now (lookup_at_use.h): a name it
  // matches is a plain name of the current directory, where the process
  // stands.
  const bool ahead = searches_.TakeLookedUp(current_, name, looked) &&
                     host::ConfirmAtUse(current_.fd(), name, true, looked);
  notes_.Begin();
  return notes_.After(current_, linux_layer::FailureNotes::Operation::Delete, name,
                      linux_layer::DeleteFile(current_, name, ahead ? &looked : nullptr));
}

// With no descriptor left, what the lookups ahead and the current directory
// hold only for speed goes back first, as a walk on one thread holds none.
Error LinuxServices::DosChDir(const char* path) {
  notes_.Begin();
  Error rc = current_.Change(path);
  if (rc == kErrorTooManyOpenFiles && searches_.GiveBackHeld(current_)) {
    notes_.Begin();
    rc = current_.Change(path);
  }
  return notes_.After(current_, linux_layer::FailureNotes::Operation::Enter, path, rc);
}

Error LinuxServices::DosRmDir(const char* path) {
  notes_.Begin();
  return notes_.After(current_, linux_layer::FailureNotes::Operation::Remove, path,
                      linux_layer::RemoveDirectory(current_, path));
}

Error LinuxServices::DosQCurDir(std::uint16_t drive, char* buf, std::size_t room) {
  notes_.Begin();
  return notes_.AfterSearch(current_, current_.Query(drive, buf, room));
}

Error LinuxServices::DosWrite(std::uint16_t handle, const char* text, std::size_t length) {
  if (host::IsWholeFile(handle)) return ErrorFromErrno(host::WriteWholeFile(text, length));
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

bool LinuxServices::DescribeFailure(std::uint32_t id, std::string& host_path, std::string& reason) {
  return linux_layer::DescribeNotedFailure(id, host_path, reason);
}

void LinuxServices::WriteReport(bool own_files_stay) {
  if (report_path_.empty() || !drive_.refusal().empty()) return;
  const std::string why = linux_layer::WriteLeftReport(report_path_, start_path_, own_files_stay);
  if (!why.empty()) {
    console_.Write(kStdErr, why.data(), why.size());
    console_.Write(kStdErr, "\n", 1);
  }
}

void LinuxServices::PurgeAhead(const std::uint16_t* handles, std::size_t count) {
  searches_.PurgeAhead(current_, handles, count, budget_);
}

void LinuxServices::DosExit(std::uint8_t code) {
  // The space of what was removed comes back before the caller learns the
  // code; not at the break, whose handler may have come while a closing
  // held the closer: the kernel closes what is left.
  if (!host::EndingBySignal()) closer_.Finish();
  console_.Exit(code);
}

}  // namespace os2
