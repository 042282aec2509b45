// The DOS services on Linux. Drive C: is the host directory named by
// PURGDIR_ROOT (or the host's /). The layer is a set of mechanisms, each in
// its own file, and this class owns them and hands each service to the one
// that does it:
//   console_port     standard streams, the output buffer, the break
//   drive            the drive root, the refusal, environment, program path, terminal
//   directory_chain  the current directory as a chain of levels
//   search_reader    find first / find next
//   entry_ops        delete, attributes, remove directory, open/create/close
//   name_attributes  attributes of one name of a file with other names
//   whole_file       the configuration file written whole or not at all
//   wildcard_delete  the FCB delete of turbo mode
//   branch_services  the services of another thread's walk (worker_thread),
//                    as many as the run's branch_budget allows
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dos/services/branch_budget.h"
#include "dos/services/console_port.h"
#include "dos/services/directory_chain.h"
#include "dos/services/drive.h"
#include "dos/services/entry_ops.h"
#include "dos/services/failure_notes.h"
#include "dos/services/listed_entry.h"
#include "dos/services/name_attributes.h"
#include "dos/services/search_reader.h"
#include "dos/services/services.h"
#include "dos/services/wildcard_delete.h"
#include "host/closing_behind.h"
#include "host/lookup_ahead.h"
#include "host/threads.h"

namespace dos {

class LinuxServices final : public DosServices, public ThreadServices {
 public:
  // `argv`: the program's arguments as main got them, program name first;
  // `environment`: the "NAME=value" strings in the host's order. Installs
  // the break (SIGINT) handling, ignores SIGPIPE, and sets the drive up at
  // the process's working directory.
  LinuxServices(std::vector<std::string> argv, std::vector<std::string> environment);
  LinuxServices(const LinuxServices&) = delete;
  LinuxServices& operator=(const LinuxServices&) = delete;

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

  unsigned Threads() override { return budget_.Threads(); }
  std::unique_ptr<WalkThread> StartThread(std::function<void()> body) override;
  bool EnterWorkerThread() override;
  std::unique_ptr<WalkBranch> Branch() override;
  void ShareWork(unsigned threads) override;

  // What removed entries are closed behind by (the layer's tests look).
  host::DescriptorCloser& closer() { return closer_; }

 private:
  // Every thread of the run, and the closing behind of what it removes.
  host::ThreadBudget budget_;
  host::DescriptorCloser closer_;
  ConsolePort console_;
  DirectoryChain chain_;
  Drive drive_;
  // Attributes set on names of files that have other names too.
  NameAttributes linked_names_;
  // Attribute lookups taken ahead by helper threads, for the searches and
  // the wildcard delete of large directories.
  host::LookupAhead ahead_;
  SearchReaders searches_{chain_, linked_names_, ahead_};
  EntryOps entries_{chain_, linked_names_};
  dos::WildcardDelete wildcard_;
  // The entry the last search step listed; what unsets it is written at
  // ListedEntry.
  ListedEntry last_listed_;
  FailureNotes notes_;
  std::string tail_;
  // PURGDIR_REPORT as an absolute physical path ("" when not asked for),
  // the starting directory's host path, and why the report may not be
  // written where it is asked for.
  std::string report_path_;
  std::string start_path_;
  std::string report_refusal_;
  // The start's hidden and system subdirectories when the run began, for
  // the report.
  std::set<std::string> start_subdirectories_;
  unsigned share_threads_ = 1;
  // The run's branches, read from the descriptor limit at the start.
  std::shared_ptr<BranchBudget> branches_;
};

}  // namespace dos
