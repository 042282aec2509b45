// The OS/2 services over Linux.
//
// The drive is the host directory named by PURGDIR_ROOT (or the host's /).
// The current directory is kept by this layer as an open descriptor, the
// descriptors of the directories above it that the run came down through,
// and its path below the drive root; the process's own working directory
// follows it (fchdir), and nothing asks the host for a path during the run.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "os2/services/services.h"

namespace os2 {

class LinuxServices final : public Services {
 public:
  // `argv` as main gets it; `root_env` the value of PURGDIR_ROOT (or null).
  LinuxServices(int argc, char** argv, const char* root_env);
  ~LinuxServices() override;
  LinuxServices(const LinuxServices&) = delete;
  LinuxServices& operator=(const LinuxServices&) = delete;

  std::uint16_t DosFindFirst(const char* pattern, std::uint16_t* handle, std::uint8_t attribute,
                             FindBuf* buf) override;
  std::uint16_t DosFindFirst2(const char* pattern, std::uint16_t* handle, std::uint16_t attribute,
                              FindBuf* buf) override;
  std::uint16_t DosFindNext(std::uint16_t handle, FindBuf* buf) override;
  std::uint16_t DosFindClose(std::uint16_t handle) override;
  std::uint16_t DosDelete(const char* name) override;
  std::uint16_t DosChDir(const char* path) override;
  std::uint16_t DosRmDir(const char* path) override;
  std::uint16_t DosQCurDir(std::uint16_t drive, char* buf, std::size_t room) override;
  std::uint16_t DosWrite(std::uint16_t handle, const char* text, std::size_t length) override;
  std::uint16_t KbdOpen() override;
  std::uint16_t KbdStringIn(char* buf, std::size_t room, std::size_t* length) override;
  std::uint16_t KbdClose() override;
  std::string CommandLine() override;
  std::uint16_t DosSetSigHandler(SignalHandler handler) override;
  std::uint16_t DosOpen(const char* name, std::uint16_t* handle) override;
  std::uint16_t DosClose(std::uint16_t handle) override;
  std::uint16_t DosGetModName(char* buf, std::size_t room) override;
  std::string StartRefusal() override;
  bool IsTerminal(std::uint16_t handle) override;
  [[noreturn]] void DosExit(std::uint8_t code) override;

 private:
  struct Search {
    bool used = false;
    int fd = -1;
    dev_t dev = 0;  // the directory searched
    ino_t ino = 0;
    std::uint8_t attribute = 0;
    std::uint8_t must_have = 0;
    int dots_left = 0;  // "." and ".." still to come
    bool all = true;    // the pattern matches every name
    bool eof = false;
    std::string pattern;
    // Directory records (dirent64) as read, or the listing kept of them.
    std::vector<char> buf;
    std::size_t len = 0;
    std::size_t pos = 0;
    std::uint16_t pending = kNoError;  // a failed read, reported after what came before
    // A large directory's listing in inode order: inode and place in buf.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    std::size_t next = 0;
  };
  // A directory above the current one, left open on the way down.
  struct Above {
    int fd;
    dev_t dev;
    ino_t ino;
    std::size_t path_length;
  };

  static bool Listed(const Search& s, const char* name, unsigned char type);
  static void ReadListing(Search& s);
  static const dirent64* NextRecord(Search& s, std::uint16_t& rc);
  std::uint16_t NextMatch(Search& s, FindBuf* buf);
  int ReadRecord(const Search* s, const char* name);

  std::string command_line_;
  std::string root_;      // host path of the drive root, no trailing '/' ("" for /)
  std::string refusal_;
  int cur_fd_ = -1;
  dev_t cur_dev_ = 0;
  ino_t cur_ino_ = 0;
  std::string path_;      // below the root, '\'-separated, no leading '\'
  std::vector<Above> above_;
  // The directory most recently left with "..", so that removing it by name
  // removes that very directory.
  bool left_valid_ = false;
  dev_t left_dev_ = 0;
  ino_t left_ino_ = 0;
  std::string left_name_;
  std::vector<Search> searches_;
  bool out_tty_ = false;
  bool err_tty_ = false;
  int kbd_fd_ = -1;  // the controlling terminal while the keyboard is open
  struct sigaction hangup_before_{};  // SIGHUP's action before the keyboard was opened
};

}  // namespace os2
