#include "dos/services/linux_services.h"

#include <utility>

#include "dos/services/branch_services.h"
#include "dos/services/host_paths.h"
#include "dos/services/left_report.h"
#include "dos/services/remains.h"
#include "dos/services/worker_thread.h"
#include "host/thread_count.h"

namespace dos {
namespace {

// The emptiness check matters because erasing at begin() of an empty vector is undefined; a
// program started without even a name gets an empty tail.
std::vector<std::string> WithoutProgramName(std::vector<std::string> argv) {
  if (!argv.empty()) argv.erase(argv.begin());
  return argv;
}

}  // namespace

// Every service that reaches the host checks for a pending break first.

LinuxServices::LinuxServices(std::vector<std::string> argv, std::vector<std::string> environment)
    : budget_(host::ThreadCount(environment)),
      drive_(environment, chain_),
      tail_(JoinCommandTail(WithoutProgramName(std::move(argv)))) {
  SetFailureRoot(drive_.RootPath());
  if (drive_.Refusal().empty()) {
    start_path_ = HostPathOfLevel(chain_);
    report_path_ = remains::ReportPath(drive_.Environment("PURGDIR_REPORT"), start_path_);
    if (!report_path_.empty()) remains::RunFailures().IndexByPath();
    if (!report_path_.empty() && remains::Inside(report_path_, start_path_))
      report_refusal_ = "purgdir-dos: the report " + report_path_ +
                        " (PURGDIR_REPORT) lies inside the tree being purged";
    else if (!report_path_.empty())
      start_subdirectories_ = StartSubdirectories(start_path_);
  }
  // The closer's share of the budget comes first: the lookups ahead and
  // the walk's threads leave it free and take what is left.
  closer_.Start(budget_);
  ahead_.SetHelpers(budget_, budget_.Threads() - 1, &closer_);
  chain_.UseHost(&budget_, &closer_);
  branches_ = std::make_shared<BranchBudget>(BranchBudget::PlacesNow(closer_.Room()));
}

Error LinuxServices::GetDeviceInfo(int handle, std::uint16_t& word) {
  CheckBreak();
  return console_.GetDeviceInfo(handle, word);
}

Error LinuxServices::Write(int handle, const char* data, std::size_t count) {
  CheckBreak();
  // A handle from Create has to be caught before the console gets it, since its bytes belong to
  // the file being written whole.
  if (entries_.Writes(handle)) return entries_.Write(data, count);
  return console_.Write(handle, data, count);
}

Error LinuxServices::Read(int handle, char* data, std::size_t count, std::size_t& got) {
  return console_.Read(handle, data, count, got);
}

Error LinuxServices::SettleOutput() { return console_.SettleOutput(); }

void LinuxServices::DirectConsoleOutput(char c) {
  CheckBreak();
  console_.DirectConsoleOutput(c);
}

void LinuxServices::Exit(std::uint8_t code) {
  // The space of what was removed comes back before the caller learns the
  // code.
  closer_.Finish();
  console_.Exit(code);
}

void LinuxServices::CloseConsoleStreams() { console_.CloseStreams(); }

// This number counts from 0 for A:, so C: is 2; CurrentDirectory counts from 1 and keeps 0 for the
// current drive, so there C: is 3.
std::uint8_t LinuxServices::CurrentDrive() { return 2; }

// Drive 0 (the current one) and 3 (C:) are the only ones.
Error LinuxServices::CurrentDirectory(std::uint8_t drive, std::string& path) {
  CheckBreak();
  if (drive != 0 && drive != 3) return kInvalidDrive;
  // On either error the caller's path is left untouched.
  if (chain_.Empty()) return kPathNotFound;
  path.assign(chain_.Path());
  return kOk;
}

Error LinuxServices::ChangeDirectory(const char* name) {
  CheckBreak();
  last_listed_.valid = false;
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::Enter, name, chain_.ChangeDirectory(name));
}

Error LinuxServices::RemoveDirectory(const char* path) {
  CheckBreak();
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::Remove, path,
                      entries_.RemoveDirectory(path));
}

Error LinuxServices::DeleteFile(const char* name) {
  CheckBreak();
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::Delete, name,
                      entries_.DeleteFile(name, last_listed_));
}

Error LinuxServices::SetAttributes(const char* name, std::uint8_t attribute) {
  CheckBreak();
  last_listed_.valid = false;
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::SetAttributes, name,
                      entries_.SetAttributes(name, attribute));
}

Error LinuxServices::FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                               SearchRecord& record) {
  CheckBreak();
  notes_.Begin();
  return notes_.AfterSearch(chain_,
                            searches_.FindFirst(pattern, mask, detail, record, last_listed_));
}

Error LinuxServices::FindNext(SearchRecord& record) {
  CheckBreak();
  notes_.Begin();
  return notes_.AfterSearch(chain_, searches_.FindNext(record, last_listed_));
}

std::uint8_t LinuxServices::WildcardDelete(const Fcb& fcb) {
  CheckBreak();
  // The wildcard delete may remove the very entry that was listed last.
  last_listed_.valid = false;
  return wildcard_.Run(fcb, chain_, linked_names_, ahead_);
}

Error LinuxServices::Open(const char* path, int& handle) {
  CheckBreak();
  return entries_.Open(path, handle);
}

Error LinuxServices::Create(const char* path, int& handle) {
  CheckBreak();
  return entries_.Create(path, handle);
}

Error LinuxServices::Close(int handle) {
  CheckBreak();
  return entries_.Close(handle);
}

std::string LinuxServices::Environment(const char* name) { return drive_.Environment(name); }

std::string LinuxServices::ProgramPath() { return drive_.ProgramPath(); }

std::string LinuxServices::CommandTail() { return tail_; }

bool LinuxServices::TerminalIsUtf8() { return drive_.TerminalIsUtf8(); }

std::string LinuxServices::StartRefusal() {
  return drive_.Refusal().empty() ? report_refusal_ : drive_.Refusal();
}

void LinuxServices::WriteErrorLine(const std::string& line) { console_.WriteErrorLine(line); }

bool LinuxServices::DescribeFailure(std::uint32_t id, std::string& host_path, std::string& reason) {
  return DescribeNotedFailure(id, host_path, reason);
}

void LinuxServices::WriteReport(bool own_files_stay) {
  if (report_path_.empty() || !report_refusal_.empty()) return;
  if (const std::string why =
          WriteLeftReport(report_path_, start_path_, own_files_stay, start_subdirectories_);
      !why.empty())
    console_.WriteErrorLine(why);
}

bool LinuxServices::EnterWorkerThread() { return MakeWorkerThread(); }

std::unique_ptr<WalkBranch> LinuxServices::Branch() {
  CheckBreak();
  return BranchServices::Make(BranchHome{*this, budget_.Threads(), branches_, *this}, chain_,
                              share_threads_);
}

void LinuxServices::ShareWork(unsigned threads) {
  share_threads_ = threads;
  wildcard_.ShareAmong(threads);
  // The walk's threads do the work now: the lookups ahead give their
  // places in the budget back to them.
  if (threads > 1) ahead_.EndHelpers();
}

namespace {

class LayerThread final : public WalkThread {
 public:
  explicit LayerThread(host::Thread thread) : thread_(std::move(thread)) {}

 private:
  host::Thread thread_;  // joined when it goes
};

}  // namespace

std::unique_ptr<WalkThread> LinuxServices::StartThread(std::function<void()> body) {
  // The walk's threads remove directories, which the closer's helpers
  // free once they start: the walkers leave their share free for them.
  if (closer_.PlacesBeside(budget_) == 0) return nullptr;
  host::Thread t = host::Start(budget_, std::move(body));
  if (!t.Running()) return nullptr;
  return std::make_unique<LayerThread>(std::move(t));
}

}  // namespace dos
