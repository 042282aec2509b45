// A stand-in services layer for fuzzing the DOS edition's parsers: no disk,
// one configuration file held in memory, everything written recorded, and
// the process exit turned into an exception so that one fuzz run can watch
// every way a parser ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "dos/services/services.h"

namespace fuzzing {

// Thrown by Exit: the run ended with this exit code.
struct DosEnded {
  std::uint8_t code;
};

class DosStandIn : public dos::DosServices {
 public:
  std::string tail;            // the command tail handed over
  std::string purgdir_env;     // the PURGDIR variable
  std::string config_path;     // where the configuration file is
  bool config_exists = false;
  std::string config;          // its bytes
  std::string out;             // standard output
  std::string direct;          // direct console output
  std::string created;         // what was written to a created file
  std::string created_path;
  std::size_t read_at = 0;

  dos::Error GetDeviceInfo(int, std::uint16_t& word) override {
    word = 0x02;  // a disk file on drive C:
    return 0;
  }
  dos::Error Write(int handle, const char* data, std::size_t count) override {
    (handle == kCreatedHandle ? created : out).append(data, count);
    return 0;
  }
  dos::Error Read(int handle, char* data, std::size_t count, std::size_t& got) override {
    got = 0;
    if (handle != kConfigHandle) return dos::kInvalidHandle;
    got = std::min(count, config.size() - read_at);
    std::memcpy(data, config.data() + read_at, got);
    read_at += got;
    return 0;
  }
  void DirectConsoleOutput(char c) override { direct.push_back(c); }
  [[noreturn]] void Exit(std::uint8_t code) override { throw DosEnded{code}; }
  void CloseConsoleStreams() override {}

  std::uint8_t CurrentDrive() override { return 2; }
  dos::Error CurrentDirectory(std::uint8_t, std::string& path) override {
    path = "WORK";
    return 0;
  }
  dos::Error ChangeDirectory(const char*) override { return dos::kPathNotFound; }
  dos::Error RemoveDirectory(const char*) override { return dos::kAccessDenied; }
  dos::Error DeleteFile(const char*) override { return dos::kAccessDenied; }
  dos::Error SetAttributes(const char*, std::uint8_t) override { return dos::kAccessDenied; }
  dos::Error FindFirst(const char*, std::uint8_t, dos::SearchDetail, dos::SearchRecord&) override {
    return dos::kNoMoreFiles;
  }
  dos::Error FindNext(dos::SearchRecord&) override { return dos::kNoMoreFiles; }
  std::uint8_t WildcardDelete(const dos::Fcb&) override { return 0xFF; }

  dos::Error Open(const char* path, int& handle) override {
    if (!config_exists || config_path != path) return dos::kFileNotFound;
    read_at = 0;
    handle = kConfigHandle;
    return 0;
  }
  dos::Error Create(const char* path, int& handle) override {
    created_path = path;
    created.clear();
    handle = kCreatedHandle;
    return 0;
  }
  dos::Error Close(int) override { return 0; }

  std::string Environment(const char* name) override {
    return std::strcmp(name, "PURGDIR") == 0 ? purgdir_env : "";
  }
  std::string ProgramPath() override { return "C:\\UTIL\\PURGDIR.EXE"; }
  std::string CommandTail() override { return tail; }

  bool OutputIsTerminal() override { return false; }
  bool TerminalIsUtf8() override { return false; }
  std::string StartRefusal() override { return ""; }
  void WriteErrorLine(const std::string&) override {}

 private:
  static constexpr int kConfigHandle = 5;
  static constexpr int kCreatedHandle = 6;
};

}  // namespace fuzzing
