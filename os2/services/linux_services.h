// The OS/2 services over Linux.
//
// A thin class: each service is done by the mechanism that holds its
// rules, and this class owns one of each.
//   console.h            the standard streams, the keyboard, the user's break
//   drive.h              the drive root, the start and its refusal, the
//                        program file, the command line
//   current_directory.h  the current directory and the way back up
//   search_table.h       directory searches
//   entry_operations.h   delete, remove directory, the error file
//   whole_file.h         the error file written whole or not at all
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/closing_behind.h"
#include "host/threads.h"
#include "os2/services/console.h"
#include "os2/services/current_directory.h"
#include "os2/services/drive.h"
#include "os2/services/failure_notes.h"
#include "os2/services/search_table.h"
#include "os2/services/services.h"

namespace os2 {

class LinuxServices final : public Services {
 public:
  // `argv` as main got it (program name first); `environment` the
  // "NAME=value" strings in the host's order.
  LinuxServices(std::vector<std::string> argv, std::vector<std::string> environment);
  LinuxServices(const LinuxServices&) = delete;
  LinuxServices& operator=(const LinuxServices&) = delete;

  Error DosFindFirst(const char* pattern, std::uint16_t* handle, std::uint16_t attribute,
                     FindBuf* buf) override;
  Error DosFindNext(std::uint16_t handle, FindBuf* buf) override;
  Error DosFindClose(std::uint16_t handle) override;
  Error DosDelete(const char* name) override;
  Error DosChDir(const char* path) override;
  Error DosRmDir(const char* path) override;
  Error DosQCurDir(std::uint16_t drive, char* buf, std::size_t room) override;
  Error DosWrite(std::uint16_t handle, const char* text, std::size_t length) override;
  Error KbdOpen() override;
  Error KbdStringIn(char* buf, std::size_t room, std::size_t* length) override;
  Error KbdClose() override;
  std::string CommandLine() override;
  Error DosSetSigHandler(SignalHandler handler) override;
  Error DosOpen(const char* name, std::uint16_t* handle) override;
  Error DosClose(std::uint16_t handle) override;
  Error DosGetModName(char* buf, std::size_t room) override;
  std::string StartRefusal() override;
  std::uint32_t LastFailure() override { return notes_.Last(); }
  bool DescribeFailure(std::uint32_t id, std::string& host_path, std::string& reason) override;
  void WriteReport(bool own_files_stay) override;
  void PurgeAhead(const std::uint16_t* handles, std::size_t count) override;
  [[noreturn]] void DosExit(std::uint8_t code) override;

  // What removed entries are closed behind by (the layer's tests look).
  host::DescriptorCloser& closer() { return closer_; }

 private:
  // Every thread of the run, and the closing behind of what it removes.
  host::ThreadBudget budget_;
  host::DescriptorCloser closer_;
  linux_layer::Console console_;
  linux_layer::Drive drive_;
  linux_layer::CurrentDirectory current_;
  linux_layer::SearchTable searches_;
  linux_layer::FailureNotes notes_{drive_.root()};
  // PURGDIR_REPORT as an absolute physical path ("" when not asked for)
  // and the starting directory's host path.
  std::string report_path_;
  std::string start_path_;
};

}  // namespace os2
