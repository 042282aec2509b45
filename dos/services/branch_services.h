// The services of another thread's walk below a directory of the program's
// own (ThreadServices::Branch): a chain, searches, entry operations and the
// wildcard delete of their own, over a branch of the chain they were made
// from (directory_chain.h), which that chain gets back from when they go.
// The console, the environment, the program's facts and the exit are the
// first services'.
//
// Rules:
// - Made on the thread of the services they branch from, used on one
//   worker thread (worker_thread.h); their first call there moves that
//   thread to their current directory.
// - Each holds a place in the run's budget (branch_budget.h) while it
//   lives; with none left, none is made.
// - The configuration file is none of a branch's business: open and create
//   are refused (5).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "dos/services/branch_budget.h"
#include "dos/services/directory_chain.h"
#include "dos/services/entry_ops.h"
#include "dos/services/failure_notes.h"
#include "dos/services/listed_entry.h"
#include "dos/services/name_attributes.h"
#include "dos/services/search_reader.h"
#include "dos/services/services.h"
#include "dos/services/wildcard_delete.h"
#include "host/lookup_ahead.h"

namespace dos {

// What every branch of a run shares: the first services, the run's thread
// count and its budget of branches.
struct BranchHome {
  DosServices& services;
  unsigned threads;
  std::shared_ptr<BranchBudget> budget;
  ThreadServices& starter;  // the first services: every thread of the run starts there
};

class BranchServices final : public WalkBranch {
 public:
  // `from`: the chain whose current directory the branch takes. Null when
  // the budget is spent or the directory cannot be shared.
  // `share_threads`: as ShareWork.
  static std::unique_ptr<WalkBranch> Make(const BranchHome& home, DirectoryChain& from,
                                          unsigned share_threads);
  ~BranchServices() override;
  BranchServices(const BranchServices&) = delete;
  BranchServices& operator=(const BranchServices&) = delete;

  Error GetDeviceInfo(int handle, std::uint16_t& word) override;
  Error Write(int handle, const char* data, std::size_t count) override;
  Error SettleOutput() override;
  Error Read(int handle, char* data, std::size_t count, std::size_t& got) override;
  void DirectConsoleOutput(char c) override;
  [[noreturn]] void Exit(std::uint8_t code) override;
  void CloseConsoleStreams() override;

  std::uint8_t CurrentDrive() override;
  Error CurrentDirectory(std::uint8_t drive, std::string& path) override;
  Error ChangeDirectory(const char* name) override;
  Error RemoveDirectory(const char* path) override;
  Error DeleteFile(const char* name) override;
  Error SetAttributes(const char* name, std::uint8_t attribute) override;
  Error FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                  SearchRecord& record) override;
  Error FindNext(SearchRecord& record) override;
  std::uint8_t WildcardDelete(const Fcb& fcb) override;

  Error Open(const char* path, int& handle) override;
  Error Create(const char* path, int& handle) override;
  Error Close(int handle) override;

  std::string Environment(const char* name) override;
  std::string ProgramPath() override;
  std::string CommandTail() override;

  bool TerminalIsUtf8() override;
  std::string StartRefusal() override;
  void WriteErrorLine(const std::string& line) override;

  std::uint32_t LastFailure() override { return notes_.Last(); }
  bool DescribeFailure(std::uint32_t id, std::string& host_path, std::string& reason) override;
  void WriteReport(bool own_files_stay) override;

  unsigned Threads() override;
  std::unique_ptr<WalkThread> StartThread(std::function<void()> body) override;
  bool EnterWorkerThread() override;
  std::unique_ptr<WalkBranch> Branch() override;
  void ShareWork(unsigned threads) override;

 private:
  explicit BranchServices(const BranchHome& home) : home_(home) {}
  // Moves the thread to the current directory on the first call that
  // reaches the host there; false when the host refuses.
  bool Arrive();

  // Its place in the budget, given back once all that comes after it here
  // (the chain's descriptors first) has gone.
  struct Place {
    explicit Place(std::shared_ptr<BranchBudget> b) : budget(std::move(b)) {}
    std::shared_ptr<BranchBudget> budget;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { budget->GiveBack(); }
  };

  BranchHome home_;
  Place place_{home_.budget};
  bool arrived_ = false;
  DirectoryChain chain_;
  NameAttributes linked_names_;
  // A branch runs where the walk writes nothing: its lookups are its own,
  // none taken ahead.
  host::LookupAhead ahead_;
  SearchReaders searches_{chain_, linked_names_, ahead_};
  EntryOps entries_{chain_, linked_names_};
  dos::WildcardDelete wildcard_;
  ListedEntry last_listed_;
  FailureNotes notes_;
  unsigned share_threads_ = 1;
};

}  // namespace dos
