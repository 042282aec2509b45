// The files the programs read and write of their own: the DOS
// configuration file and the OS/2 error file. A file planted in the tree
// never stands in for the configuration; -w writes nothing on a run that
// is refused; and a disk that is full leaves no short file behind, only
// what was there before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "faults.h"
#include "harness/host_needs.h"
#include "scene.h"

namespace hostile {
namespace {

// The end of the DOS head: the "? for help" line and the blank line.
const char kHeadEnd[] = "        PURGDIR ? for help\r\n\r\n";
const char kWritten[] = "** Configuration File Written **";
const char kFirstQuestion[] =
    "Are you sure you want to delete all sub-directories and files (y/n)?\r\n";
const char kSecondQuestion[] = "Are you still sure (y/n)?\r\n";

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A tmpfs of 16 KiB mounted at `dir` (made if missing), holding `entries`
// (path below `dir` to bytes; a path ending in "/" is a directory), then
// filled up by `filler` (a path below `dir`) so that no new file can take a
// byte. Unmounted when it goes.
class FullDisk {
 public:
  FullDisk(const std::string& dir, const std::map<std::string, std::string>& entries,
           const std::string& filler)
      : dir_(dir) {
    harness::MakeDir(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0)
      throw harness::FixtureError("mount tmpfs " + dir + ": " + std::strerror(errno));
    mounted_ = true;
    for (const auto& [path, bytes] : entries) {
      if (path.back() == '/') {
        harness::MakeDir(dir + "/" + path);
      } else {
        harness::MakeFile(dir + "/" + path, bytes);
      }
    }
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + filler).parent_path());
    const int fd = ::open((dir + "/" + filler).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) throw harness::FixtureError("open " + filler + ": " + std::strerror(errno));
    const std::string chunk(1024, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    const int full = errno;
    ::close(fd);
    if (full != ENOSPC) throw harness::FixtureError("filling " + dir + ": " + std::strerror(full));
  }
  ~FullDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // A new file can hold no byte there: the disk is full indeed.
  bool Full() const {
    const std::string probe = dir_ + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return true;
    const bool took = ::write(fd, "x", 1) == 1;
    ::close(fd);
    ::unlink(probe.c_str());
    return !took;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The program lies outside the drive, so it has no program path; the CFG
// of the starting directory is one of the tree's files and nothing more:
// it neither answers the questions nor turns on -c, and -w does not cut it.
TEST(WrittenFiles, CfgPlantedInTheStartingDirectoryIsNeitherReadNorCut) {
  const std::string planted("\1\1\1\1", 4);  // -c -v -n -t, were it read
  // clang-format off
  const struct {
    std::vector<std::string> args;
    std::string answers;
    int exit_code;
    std::vector<std::string> left;
  } table[] = {
      {{}, "y\ny\n", 0, {"CFG", "OWN"}},
      {{"-w", "-v-"}, "", 8, {"A/", "A/F", "CFG", "OWN"}},
  };
  // clang-format on
  for (const auto& row : table) {
    SCOPED_TRACE(row.args.empty() ? "no options" : row.args[0]);
    Scene s;
    harness::MakeTree(s.work(), {"OWN=own", "A/F=1234"});
    harness::MakeFile(s.work() + "/CFG", planted);
    harness::RunSpec job;
    job.stdin_data = row.answers;
    const harness::RunResult r = s.Run(kDos, row.args, {}, job);
    EXPECT_EQ(r.exit_code, row.exit_code) << harness::Describe(r) << r.out;
    EXPECT_EQ(r.out.find("Using configuration file"), std::string::npos) << r.out;
    if (row.exit_code == 0) {
      EXPECT_NE(r.out.find(kFirstQuestion), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(kSecondQuestion), std::string::npos) << r.out;
      EXPECT_TRUE(EndsWith(r.out, kCompleted)) << r.out;
    } else {
      EXPECT_TRUE(EndsWith(r.out, kHeadEnd)) << r.out;  // no "Written" line
    }
    EXPECT_EQ(Left(s), row.left);
    EXPECT_EQ(harness::ReadFile(s.work() + "/CFG"), planted);
    EXPECT_EQ(s.Outside(), Scene::Canaries());
  }
}

// -w on a run that is refused (a current directory off the drive, or the
// host's /) writes nothing anywhere: not beside the program, not in the
// PURGDIR directory, not in the current directory. The refusal ends the
// run. The program is copied into the drive so that it has a path there;
// the last row shows that the copy writes beside itself when not refused.
TEST(WrittenFiles, RefusedRunWritesNoConfigurationFile) {
  // clang-format off
  const struct {
    const char* what;
    bool copy;         // run the copy inside the drive, else the build's own
    const char* cwd;   // below the temporary directory; "/" the host's root
    bool drive_is_host_root;
    const char* purgdir;
    int exit_code;
  } table[] = {
      {"off the drive, no program path", false, "out", false, "", 1},
      {"off the drive, beside the program", true, "out", false, "", 1},
      {"off the drive, PURGDIR", true, "out", false, "C:\\CFG", 1},
      {"the host's root", true, "/", true, "", 1},
      {"not refused", true, "root/WORK", false, "", 8},
  };
  // clang-format on
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    Scene s;
    harness::MakeTree(s.work(), {"A/F"});
    harness::MakeDir(s.at("root/CFG"));
    const std::string copy = s.at("root/BIN/purgdir-dos");
    harness::MakeDir(s.at("root/BIN"));
    std::filesystem::copy_file(kDos.program, copy);
    ::chmod(copy.c_str(), 0755);
    const std::vector<std::string> before = harness::Snapshot(s.base());
    harness::RunSpec job;
    job.program = row.copy ? copy : kDos.program;
    job.args = {"-w", "-c"};
    job.cwd = std::string(row.cwd) == "/" ? "/" : s.at(row.cwd);
    job.env["PURGDIR_ROOT"] = row.drive_is_host_root ? "/" : s.root();
    job.user_tree = s.root();  // as the ordinary user: the test's drive, not the host's root
    if (*row.purgdir) job.env["PURGDIR"] = row.purgdir;
    const harness::RunResult r = harness::RunProgram(job);
    EXPECT_EQ(r.exit_code, row.exit_code) << harness::Describe(r) << r.out << r.err;
    EXPECT_EQ(r.out.find(kWritten) != std::string::npos, row.exit_code == 8) << r.out;
    std::vector<std::string> after = before;
    if (row.exit_code == 1) {
      EXPECT_TRUE(EndsWith(r.out, kHeadEnd)) << r.out;
      EXPECT_EQ(r.err.rfind("purgdir-dos: ", 0), 0u) << r.err;
    } else {
      after.push_back("root/BIN/purgdir-dos.CFG");
      EXPECT_EQ(harness::ReadFile(copy + ".CFG"), std::string("\1\0\0\1", 4));
    }
    EXPECT_EQ(harness::Snapshot(s.base()), Sorted(after));
  }
}

// -w where the disk is full: no short (empty) file in the name's place, an
// old file keeps its bytes, no temporary file is left, and the run ends
// with code 8 without claiming the file was written. A later run then
// reads the old file, or finds none, instead of stopping at runtime error
// 100 on an empty one.
TEST(WrittenFiles, ConfigurationFileOnAFullDiskLeavesWhatWasThere) {
  if (const std::string why = harness::EnterPrivateMounts(); !why.empty())
    return harness::SkipUnlessRequired(harness::HostNeed::kMounts, why);
  const std::string old("\0\1\1\1", 4);
  for (bool with_old : {false, true}) {
    SCOPED_TRACE(with_old ? "over an old file" : "no file yet");
    Scene s;
    harness::MakeTree(s.work(), {"A/F"});
    std::map<std::string, std::string> files;
    if (with_old) files["PURGDIR.CFG"] = old;
    FullDisk disk(s.at("root/CFG"), files, "FILL");
    ASSERT_TRUE(disk.Full());
    harness::RunSpec job;
    job.env["PURGDIR"] = "C:\\CFG";
    job.user_extras = {s.at("root/CFG")};  // a mount of its own
    const harness::RunResult r = s.Run(kDos, {"-w", "-c", "-v-"}, {}, job);
    EXPECT_EQ(r.exit_code, 8) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, with_old ? std::string(kHeadEnd) +
                                               "Using configuration file: C:\\CFG\\PURGDIR.CFG\r\n"
                                         : std::string(kHeadEnd)))
        << r.out;
    EXPECT_EQ(r.out.find(kWritten), std::string::npos) << r.out;
    EXPECT_EQ(harness::Snapshot(s.at("root/CFG")),
              with_old ? (std::vector<std::string>{"FILL", "PURGDIR.CFG"})
                       : std::vector<std::string>{"FILL"});
    if (with_old) {
      EXPECT_EQ(harness::ReadFile(s.at("root/CFG/PURGDIR.CFG")), old);
    }
    EXPECT_EQ(Left(s), (std::vector<std::string>{"A/", "A/F"}));
    // The next run is not stopped by a short file.
    job.stdin_data = "n\n";
    const harness::RunResult next = s.Run(kDos, {}, {}, job);
    EXPECT_EQ(next.exit_code, with_old ? 0 : 1) << harness::Describe(next) << next.out;
  }
}

// ERRORINF.$$$ where the disk is full: the report cannot be written whole,
// so no error file is left (not an empty one, nor its temporary file); the
// line on standard error still comes, and the run ends with its code. The
// filler lies in a dot-named directory, which the walk never enters; the
// directory that holds it cannot be removed, which is the failure reported.
TEST(WrittenFiles, ErrorFileOnAFullDiskIsNotLeftShort) {
  if (const std::string why = harness::EnterPrivateMounts(); !why.empty())
    return harness::SkipUnlessRequired(harness::HostNeed::kMounts, why);
  Scene s;
  FullDisk disk(s.work(), {{"P/.keep/", ""}}, "P/.keep/FILL");
  ASSERT_TRUE(disk.Full());
  harness::RunSpec job;
  job.user_extras = {s.work()};  // a mount of its own
  const harness::RunResult r = s.Run(kOs2, {"-n", "-v"}, {}, job);
  EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out;
  EXPECT_TRUE(EndsWith(r.out, "RmDir: \\WORK\\P. Dos Error Code 5\r\n")) << r.out;
  EXPECT_EQ(r.err, "Runtime Error - ERRORINF.$$$ Created\r\n");
  EXPECT_EQ(Left(s), (std::vector<std::string>{"P/", "P/.keep/", "P/.keep/FILL"}));
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

// A flush to the disk that fails (fsync, EIO) before the written file takes
// its name: the DOS configuration file over an old one or where there was
// none, and the OS/2 ERRORINF.$$$. Nothing takes the name: an old file
// keeps its bytes, no temporary file is left, the DOS run ends with code 8
// without the "Written" line, and the OS/2 run still writes its line on
// standard error and ends with its code.
TEST(WrittenFiles, AFlushThatFailsLeavesWhatWasThere) {
  const std::map<std::string, std::string> flush_fails = {{faults::kFsyncErrno, "EIO"}};
  const std::string old("\0\1\1\1", 4);
  for (bool with_old : {false, true}) {
    SCOPED_TRACE(with_old ? "the configuration file over an old one" : "a new configuration file");
    Scene s;
    harness::MakeTree(s.work(), {"A/F"});
    harness::MakeDir(s.at("root/CFG"));
    if (with_old) harness::MakeFile(s.at("root/CFG/PURGDIR.CFG"), old);
    harness::RunSpec job;
    job.env["PURGDIR"] = "C:\\CFG";
    const harness::RunResult r = s.Run(kDos, {"-w", "-c", "-v-"}, flush_fails, job);
    EXPECT_NE(s.FaultLog().find("fsync EIO"), std::string::npos) << s.FaultLog();
    EXPECT_EQ(r.exit_code, 8) << harness::Describe(r) << r.out;
    EXPECT_EQ(r.out.find(kWritten), std::string::npos) << r.out;
    EXPECT_EQ(harness::Snapshot(s.at("root/CFG")),
              with_old ? std::vector<std::string>{"PURGDIR.CFG"} : std::vector<std::string>{});
    if (with_old) {
      EXPECT_EQ(harness::ReadFile(s.at("root/CFG/PURGDIR.CFG")), old);
    }
    EXPECT_EQ(Left(s), (std::vector<std::string>{"A/", "A/F"}));
  }
  {
    SCOPED_TRACE("ERRORINF.$$$");
    Scene s;
    // P stays for its dot-named directory: its failed removal is reported.
    harness::MakeTree(s.work(), {"P/.keep/f"});
    const harness::RunResult r = s.Run(kOs2, {"-n"}, flush_fails);
    EXPECT_NE(s.FaultLog().find("fsync EIO"), std::string::npos) << s.FaultLog();
    EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "RmDir: \\WORK\\P. Dos Error Code 5\r\n")) << r.out;
    EXPECT_EQ(r.err, "Runtime Error - ERRORINF.$$$ Created\r\n");
    EXPECT_EQ(Left(s), (std::vector<std::string>{"P/", "P/.keep/", "P/.keep/f"}));
    EXPECT_EQ(s.Outside(), Scene::Canaries());
  }
}

}  // namespace
}  // namespace hostile
