// A stand-in for the DOS services: an in-memory drive C: with volume labels,
// hidden and system entries, and failures on demand, so that the program
// logic can be run through faults a real disk cannot produce at will. It
// needs nothing but the services interface, so the unit tests and the fuzz
// targets share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dos/services/services.h"

namespace dos::stand_in {

// Thrown by Exit: the stand-in's way of ending the "process".
struct ExitCalled {
  int code;
};

// FailNext's count for a failure that never wears off.
inline constexpr int kEveryTime = -1;

class FakeServices : public DosServices {
 public:
  FakeServices();

  // Builds the drive: "WORK/A/" a directory, "WORK/A/F" a file, with attributes.
  // A name holding '\' or ':' is never listed, as on the real layer: the
  // search passes over it and says so (passed_unlisted).
  void Add(const std::string& path, std::uint8_t attribute = kArchive, std::uint64_t size = 0);
  void Cd(const std::string& path);  // "" is the root
  bool Has(const std::string& path) const;
  std::uint8_t AttributeOf(const std::string& path) const;
  // Every entry still on the drive, "WORK\A\F 20" (path and attribute in
  // hex), sorted.
  std::vector<std::string> Left() const;

  // The next `times` calls of `service` (the interface's function name:
  // "ChangeDirectory", "RemoveDirectory", "DeleteFile", "SetAttributes",
  // "Open", "Create") with `key` (the name or path the call gets, as given)
  // fail with `code` and change nothing; kEveryTime: every such call.
  void FailNext(const std::string& service, const std::string& key, Error code, int times = 1);
  // The next "DeleteFile" or "RemoveDirectory" with `key` finds its entry
  // taken away by someone else: the entry goes and the call fails with
  // `code` (2 or 3, as a host says of what is not there any more).
  void VanishNext(const std::string& service, const std::string& key, Error code);

  // Faults and inputs.
  Error device_info_error = kOk;
  std::uint16_t device_word = 2;  // a disk file on C:
  std::size_t console_bytes_before_failure = static_cast<std::size_t>(-1);
  Error console_write_error = kDiskWriteError;
  std::string input;
  std::map<std::string, std::string> env;
  std::string program_path;
  std::string tail;
  struct File {
    std::string content;
    bool read_only = false;
  };
  std::map<std::string, File> files;  // configuration files by path as given
  Error config_write_error = kOk;

  // Threads. How many the run may use; whether worker threads
  // become fit; a branch shares this drive with its own current directory,
  // and every call of either keeps the others out while it runs.
  unsigned threads = 1;
  bool workers_fit = true;
  // Milliseconds that a change into the directory of this name waits
  // first (with no call kept out meanwhile): which thread's subtree ends
  // first is the test's to choose.
  std::map<std::string, int> enter_delay_ms;
  std::atomic<int> branches_made{0};

  // What happened.
  std::string out;               // standard output, buffered writes and direct output alike
  std::string direct;            // direct console output alone
  std::vector<std::string> log;  // changes: "delete C:\X\F", "rmdir C:\X", "attrib C:\X\F 20"
  int exit_code = -1;

  Error GetDeviceInfo(int handle, std::uint16_t& word) override;
  Error Write(int handle, const char* data, std::size_t count) override;
  Error Read(int handle, char* data, std::size_t count, std::size_t& got) override;
  void DirectConsoleOutput(char c) override;
  [[noreturn]] void Exit(std::uint8_t code) override;
  void CloseConsoleStreams() override {}
  std::uint8_t CurrentDrive() override { return 2; }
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
  std::string ProgramPath() override { return program_path; }
  std::string CommandTail() override { return tail; }
  bool TerminalIsUtf8() override { return false; }
  std::string StartRefusal() override { return refusal; }
  std::string refusal;  // why the run may not go on; "" when it may
  void WriteErrorLine(const std::string& line) override { err += line + "\n"; }
  std::string err;
  unsigned Threads() override { return threads; }
  bool EnterWorkerThread() override { return workers_fit; }
  std::unique_ptr<DosServices> Branch() override;
  void CameBackFrom(std::size_t) override {}
  void ShareWork(unsigned count) override { share_threads = count; }
  unsigned share_threads = 1;

 private:
  friend class FakeBranch;
  struct Node {
    std::string name;
    std::uint8_t attribute = 0;
    std::uint64_t size = 0;
    int parent = -1;
    bool gone = false;
    std::vector<int> children;
  };
  // Whether a failure is due for this call; `code` is its number then.
  // `vanish`: the entry is to go before the call fails.
  bool Fails(const char* service, const char* key, Error& code, bool* vanish = nullptr);
  int Child(int dir, const std::string& name) const;
  int Find(const std::string& path) const;  // "WORK/A" below the root, -1 if none
  std::string PathOf(int node) const;       // "WORK\A"
  std::vector<Node> nodes_;
  int cwd_ = 0;
  std::size_t input_at_ = 0;
  std::size_t console_written_ = 0;
  std::map<int, std::string> open_;  // handle -> path
  int next_handle_ = 5;
  struct Failure {
    Error code;
    int times;  // calls left to fail, or kEveryTime
    bool vanish = false;
  };
  std::map<std::pair<std::string, std::string>, Failure> failures_;  // by service and key
  std::recursive_mutex mutex_;
};

}  // namespace dos::stand_in
