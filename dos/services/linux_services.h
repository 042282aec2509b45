// The DOS services on Linux. Drive C: is the host directory named by
// PURGDIR_ROOT (or the host's /). The layer keeps the current directory
// itself, as a chain of levels from the drive root, each with the device and
// inode it was entered with; descriptors are kept open for a window of the
// deepest levels only, so that any depth works under a small descriptor
// limit. Directory searches read the host's entries in its own order.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dos/services/services.h"

namespace dos {

class LinuxServices final : public DosServices {
 public:
  // Reads PURGDIR_ROOT and the current directory, installs the break
  // (SIGINT) handling and ignores SIGPIPE. `args` without the program name.
  explicit LinuxServices(const std::vector<std::string>& args);
  ~LinuxServices() override;
  LinuxServices(const LinuxServices&) = delete;
  LinuxServices& operator=(const LinuxServices&) = delete;

  Error GetDeviceInfo(int handle, std::uint16_t& word) override;
  Error Write(int handle, const char* data, std::size_t count) override;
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

  bool OutputIsTerminal() override;
  bool TerminalIsUtf8() override;
  std::string StartRefusal() override;
  void WriteErrorLine(const std::string& line) override;

  // How many descriptors the layer holds at most for the current chain and
  // for running searches.
  static constexpr std::size_t kLevelWindow = 48;
  static constexpr std::size_t kReaders = 8;

 private:
  struct Level {
    std::string name;       // "" for the drive root
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;            // -1 while outside the window
    std::size_t path_before = 0;  // length of path_ before this level's name
  };
  // A directory stream that serves one search at a time.
  struct Reader {
    int fd = -1;
    std::uint32_t ticket = 0;
    std::unique_ptr<char[]> buffer;
    std::size_t length = 0;
    std::size_t at = 0;
    bool at_end = false;
    unsigned long last_used = 0;
  };
  // The directory just left by "..": the one that remove-directory may take.
  struct LeftDirectory {
    bool valid = false;
    std::size_t parent_depth = 0;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
  };

  // The entry that the last step of a search of the current directory listed.
  struct ListedEntry {
    bool valid = false;
    std::uint8_t attribute = 0;
    char name[256] = {};
  };

  void SetUpDrive();
  bool IsCurrent(std::uint64_t device, std::uint64_t inode) const;
  int TopFd() const;
  bool AtRoot() const;
  void PushLevel(const std::string& name, int fd, dev_t device, ino_t inode);
  Error GoUp();
  Error ResolveParent(const char* path, int& dir_fd, bool& owned, std::string& leaf,
                      bool follow_directory_links = false);
  bool ReadRecord(int dir_fd, const char* leaf, std::uint8_t& record);
  bool ReadOnly(int dir_fd, const char* leaf, const struct stat& st);
  // A file that the wildcard delete will look at: its inode number, and its
  // name's place in turbo_names_.
  struct TurboEntry {
    std::uint64_t inode;
    std::uint32_t name_at;
    unsigned char type;
  };
  bool DeleteIfOrdinary(int dir_fd, const char* name, unsigned char type);
  Reader* ReaderFor(SearchRecord& record);
  void Release(SearchRecord& record);
  bool Classify(int dir_fd, bool dir_is_cwd, const char* name, unsigned char type,
                SearchRecord& record);

  std::string root_path_;  // physical host path of the drive root
  int root_fd_ = -1;
  int outside_fd_ = -1;    // the current directory when it is no part of the drive
  std::uint64_t outside_device_ = 0;
  std::uint64_t outside_inode_ = 0;
  ListedEntry last_listed_;
  std::vector<Level> chain_;
  std::string path_;       // below the root, '\' between names
  std::size_t open_levels_ = 0;
  std::size_t lowest_open_ = 1;
  LeftDirectory left_;
  std::array<Reader, kReaders> readers_;
  std::uint32_t next_ticket_ = 1;
  unsigned long clock_ = 0;
  std::unique_ptr<char[]> turbo_buffer_;
  std::vector<TurboEntry> turbo_entries_;
  std::vector<char> turbo_names_;
  std::string refusal_;
  std::string tail_;
  bool output_is_tty_ = false;
};

}  // namespace dos
