#include "dos/services/branch_services.h"

#include <cstdlib>

#include "dos/services/console_port.h"
#include "dos/services/worker_thread.h"

namespace dos {

std::unique_ptr<WalkBranch> BranchServices::Make(const BranchHome& home, DirectoryChain& from,
                                                 unsigned share_threads) {
  if (!home.budget->Take()) return nullptr;
  std::unique_ptr<BranchServices> b(new BranchServices(home));
  if (!b->chain_.StartBranch(from)) return nullptr;
  b->ShareWork(share_threads);
  return b;
}

BranchServices::~BranchServices() = default;

bool BranchServices::Arrive() {
  // A failed move is not remembered, so the next call tries again; after one success the chain is
  // not asked again.
  if (!arrived_) arrived_ = chain_.MoveThere();
  return arrived_;
}

// The console and the program's facts are the first services'.

Error BranchServices::GetDeviceInfo(int handle, std::uint16_t& word) {
  return home_.services.GetDeviceInfo(handle, word);
}

Error BranchServices::Write(int handle, const char* data, std::size_t count) {
  return home_.services.Write(handle, data, count);
}

Error BranchServices::Read(int handle, char* data, std::size_t count, std::size_t& got) {
  return home_.services.Read(handle, data, count, got);
}

Error BranchServices::SettleOutput() { return home_.services.SettleOutput(); }

void BranchServices::DirectConsoleOutput(char c) { home_.services.DirectConsoleOutput(c); }

void BranchServices::Exit(std::uint8_t code) {
  home_.services.Exit(code);
  std::abort();  // Exit does not return
}

void BranchServices::CloseConsoleStreams() { home_.services.CloseConsoleStreams(); }

// Drives count from zero here, so 2 is C:. CurrentDirectory counts from one, with 0 for the
// current drive, so there C: is 3.
std::uint8_t BranchServices::CurrentDrive() { return 2; }

std::string BranchServices::Environment(const char* name) {
  return home_.services.Environment(name);
}

std::string BranchServices::ProgramPath() { return home_.services.ProgramPath(); }

std::string BranchServices::CommandTail() { return home_.services.CommandTail(); }

bool BranchServices::TerminalIsUtf8() { return home_.services.TerminalIsUtf8(); }

std::string BranchServices::StartRefusal() { return home_.services.StartRefusal(); }

void BranchServices::WriteErrorLine(const std::string& line) {
  home_.services.WriteErrorLine(line);
}

bool BranchServices::DescribeFailure(std::uint32_t id, std::string& host_path,
                                     std::string& reason) {
  return home_.services.DescribeFailure(id, host_path, reason);
}

void BranchServices::WriteReport(bool own_files_stay) {
  home_.services.WriteReport(own_files_stay);
}

unsigned BranchServices::Threads() { return home_.threads; }

std::unique_ptr<WalkThread> BranchServices::StartThread(std::function<void()> body) {
  return home_.starter.StartThread(std::move(body));
}

bool BranchServices::EnterWorkerThread() { return MakeWorkerThread(); }

std::unique_ptr<WalkBranch> BranchServices::Branch() { return Make(home_, chain_, share_threads_); }

void BranchServices::ShareWork(unsigned threads) {
  share_threads_ = threads;
  wildcard_.ShareAmong(threads);
}

// The walk's services are the branch's own, as in LinuxServices; every one
// that reaches the host checks for a pending break first.

Error BranchServices::CurrentDirectory(std::uint8_t drive, std::string& path) {
  CheckBreak();
  if (drive != 0 && drive != 3) return kInvalidDrive;
  // The path comes from the chain, not from the thread's position, so no Arrive is needed.
  path.assign(chain_.Path());
  return kOk;
}

Error BranchServices::ChangeDirectory(const char* name) {
  CheckBreak();
  last_listed_.valid = false;
  if (!Arrive()) return kPathNotFound;
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::Enter, name, chain_.ChangeDirectory(name));
}

Error BranchServices::RemoveDirectory(const char* path) {
  CheckBreak();
  if (!Arrive()) return kPathNotFound;
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::Remove, path,
                      entries_.RemoveDirectory(path));
}

Error BranchServices::DeleteFile(const char* name) {
  CheckBreak();
  if (!Arrive()) return kFileNotFound;
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::Delete, name,
                      entries_.DeleteFile(name, last_listed_));
}

Error BranchServices::SetAttributes(const char* name, std::uint8_t attribute) {
  CheckBreak();
  last_listed_.valid = false;
  if (!Arrive()) return kFileNotFound;
  notes_.Begin();
  return notes_.After(chain_, FailureNotes::Operation::SetAttributes, name,
                      entries_.SetAttributes(name, attribute));
}

Error BranchServices::FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                                SearchRecord& record) {
  CheckBreak();
  if (!Arrive()) return kPathNotFound;
  notes_.Begin();
  return notes_.AfterSearch(chain_,
                            searches_.FindFirst(pattern, mask, detail, record, last_listed_));
}

Error BranchServices::FindNext(SearchRecord& record) {
  CheckBreak();
  if (!Arrive()) return kNoMoreFiles;
  notes_.Begin();
  return notes_.AfterSearch(chain_, searches_.FindNext(record, last_listed_));
}

std::uint8_t BranchServices::WildcardDelete(const Fcb& fcb) {
  CheckBreak();
  last_listed_.valid = false;
  if (!Arrive()) return 0xFF;
  return wildcard_.Run(fcb, chain_, linked_names_, ahead_);
}

Error BranchServices::Open(const char*, int&) { return kAccessDenied; }

Error BranchServices::Create(const char*, int&) { return kAccessDenied; }

Error BranchServices::Close(int) { return kInvalidHandle; }

}  // namespace dos
