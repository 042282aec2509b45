// A stand-in for the OS/2 services: an in-memory drive with attributes,
// a scripted keyboard, captured output, and failures on demand that a real
// disk cannot produce. It needs no test framework, so that the fuzz
// targets run the logic on it too.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os2/services/services.h"

namespace os2::stand_in {

// Thrown by DosExit so a test gets control back.
struct ExitCalled {
  int code;
};

// FailNext's count for a failure that never wears off.
inline constexpr int kEveryTime = -1;

class FakeServices final : public Services {
 public:
  FakeServices();
  ~FakeServices() override;

  // "WORK/A/" a directory, "WORK/A/F1" a file; parents are made as needed.
  // Like the real drive, searches pass over names holding '\' or ':'.
  void Add(const std::string& path, std::uint8_t attribute = 0);
  // The current directory, "" for the root.
  void SetCurrent(const std::string& path);
  std::string Current() const;
  // Everything on the drive: "WORK/A/" and "WORK/A/F1", in creation order.
  std::vector<std::string> Snapshot() const;
  bool Exists(const std::string& path) const;

  // The next `times` calls of `service` ("DosDelete", "DosChDir",
  // "DosRmDir", "DosQCurDir", "DosFindFirst", "DosFindNext", "DosOpen")
  // whose key matches fail with `code` (kEveryTime: all of them); then the
  // service works again. The key is the name passed (last path component
  // for DosRmDir), the pattern for DosFindFirst, and the name of the
  // current directory for DosQCurDir and of the searched one for
  // DosFindNext. With `skip`, that many matching calls work first.
  void FailNext(const std::string& service, const std::string& key, Error code, int times = 1,
                int skip = 0);

  std::string out;                           // standard output
  std::string err;                           // standard error
  std::map<std::string, std::string> files;  // written files, by drive path
  std::deque<std::string> keyboard;          // lines to type; empty: end of input
  std::string command_line = std::string("PURGDIR\0\0\0", 10);
  std::string refusal;
  std::string module_name = "C:\\BIN\\PURGDIR.EXE";
  SignalHandler break_handler = nullptr;
  int open_searches() const;
  std::vector<std::string> calls;  // "DosChDir A", "DosRmDir \WORK\A", ...

  std::uint16_t DosFindFirst(const char* pattern, std::uint16_t* handle, std::uint16_t attribute,
                             FindBuf* buf) override;
  std::uint16_t DosFindNext(std::uint16_t handle, FindBuf* buf) override;
  std::uint16_t DosFindClose(std::uint16_t handle) override;
  std::uint16_t DosDelete(const char* name) override;
  std::uint16_t DosChDir(const char* path) override;
  std::uint16_t DosRmDir(const char* path) override;
  std::uint16_t DosQCurDir(std::uint16_t drive, char* buf, std::size_t room) override;
  std::uint16_t DosWrite(std::uint16_t handle, const char* text, std::size_t length) override;
  std::uint16_t KbdOpen() override { return 0; }
  std::uint16_t KbdStringIn(char* buf, std::size_t room, std::size_t* length) override;
  std::uint16_t KbdClose() override { return 0; }
  std::string CommandLine() override { return command_line; }
  std::uint16_t DosSetSigHandler(SignalHandler handler) override;
  std::uint16_t DosOpen(const char* name, std::uint16_t* handle) override;
  std::uint16_t DosClose(std::uint16_t handle) override;
  std::uint16_t DosGetModName(char* buf, std::size_t room) override;
  std::string StartRefusal() override { return refusal; }
  // With `names_failures`, each failure FailNext made is named: its key,
  // and the service and code for a reason ("DosRmDir 5"). Else the
  // stand-in names none. It writes no report.
  bool names_failures = false;
  std::uint32_t LastFailure() override { return last_failure_; }
  bool DescribeFailure(std::uint32_t id, std::string& path, std::string& reason) override;
  void WriteReport(bool) override {}
  // Removes nothing ahead; the call is logged as "PurgeAhead" and the
  // directories of the searches, "\WORK\A \WORK".
  void PurgeAhead(const std::uint16_t* handles, std::size_t count) override;
  [[noreturn]] void DosExit(std::uint8_t code) override;

 private:
  struct Node {
    std::string name;
    std::uint8_t attribute = 0;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
  };
  struct Search {
    Node* dir = nullptr;
    std::vector<std::string> names;  // taken when the search starts
    std::size_t next = 0;
    std::uint8_t attribute = 0;
    std::string pattern;
    bool passed_over = false;  // as FindBuf::passed_over
  };
  struct Fault {
    std::string service, key;
    std::uint16_t code;
    int times;  // failures still to come, or kEveryTime
    int skip;   // matching calls that work before the first failure
  };
  std::uint16_t Injected(const std::string& service, const std::string& key);
  Node* Child(Node* dir, const std::string& name) const;
  std::string PathOf(const Node* n) const;
  std::uint16_t Next(Search& s, FindBuf* buf);

  Node root_;
  Node* cur_ = &root_;
  std::map<std::uint16_t, Search> searches_;
  std::vector<Fault> faults_;
  std::uint32_t last_failure_ = 0;
  std::vector<std::pair<std::string, std::string>> failures_;  // path, reason; id - 1
  // Open files get handles from 10 up, clear of the standard streams.
  static constexpr std::uint16_t kFirstFileHandle = 10;
  std::map<std::uint16_t, std::string> open_files_;
};

}  // namespace os2::stand_in
