// The configuration file written whole or not at all through the real
// layer's Create, Write and Close: renamed over the old file when all of it
// is on the disk, and no temporary file left behind by a write that fails
// or a run that ends before the close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

const std::string kOld("\1\1\1\1", 4);
const std::string kNew("\0\1\0\1", 4);

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Writes kNew through Create, Write and Close; the first failure's number.
Error WriteConfig(LinuxServices& l, const char* path) {
  int h = -1;
  if (Error e = l.Create(path, h)) return e;
  const Error written = l.Write(h, kNew.data(), kNew.size());
  const Error closed = l.Close(h);
  return written ? written : closed;
}

// The new file takes the old one's place: a file of its own with normal
// attributes (mode from the umask, no record), whatever the old one had.
TEST_F(LinuxLayer, WholeFileReplacesTheOldOneWithNormalAttributes) {
  const std::string cfg = tmp_ / "CFG";
  harness::MakeTree(cfg, {"PURGDIR.CFG"});
  harness::MakeFile(cfg + "/PURGDIR.CFG", kOld);
  harness::Chmod(cfg + "/PURGDIR.CFG", 0600);
  const bool xattrs = UserXattrs();
  if (!xattrs)
    harness::SkipUnlessRequired(
        harness::HostNeed::kUserXattrs,
        std::string("the old file's hidden and system record: ") + kNeedsUserXattrs);
  if (xattrs) harness::SetDosAttrib(cfg + "/PURGDIR.CFG", "0x26");
  const ino_t old_inode = StatOf(cfg + "/PURGDIR.CFG").st_ino;
  const mode_t umask_before = ::umask(022);
  auto& l = Start();
  EXPECT_EQ(WriteConfig(l, "C:\\CFG\\PURGDIR.CFG"), kOk);
  ::umask(umask_before);
  EXPECT_EQ(harness::Snapshot(cfg), std::vector<std::string>{"PURGDIR.CFG"});
  EXPECT_EQ(harness::ReadFile(cfg + "/PURGDIR.CFG"), kNew);
  const struct stat st = StatOf(cfg + "/PURGDIR.CFG");
  EXPECT_NE(st.st_ino, old_inode);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  if (xattrs) {
    EXPECT_EQ(harness::GetDosAttrib(cfg + "/PURGDIR.CFG"), "");
  }
  // And where there was none: in the current directory.
  EXPECT_EQ(WriteConfig(l, "NEW.CFG"), kOk);
  EXPECT_EQ(harness::ReadFile(tmp_ / "WORK/NEW.CFG"), kNew);
  EXPECT_EQ(harness::Snapshot(tmp_ / "WORK"), std::vector<std::string>{"NEW.CFG"});
}

// A write the disk does not take (here: the file-size limit, which fails
// as a full disk does) puts nothing in place: the old file keeps its bytes
// and its inode, a missing one stays missing, and the temporary file goes.
TEST_F(LinuxLayer, WholeFileThatCannotBeWrittenLeavesWhatWasThere) {
  const std::string w = tmp_ / "WORK";
  harness::MakeFile(w + "/OLD.CFG", kOld);
  const ino_t old_inode = StatOf(w + "/OLD.CFG").st_ino;
  auto& l = Start();  // ignores SIGXFSZ: the limit is a failed write
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit none = before;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  const Error old_file = WriteConfig(l, "OLD.CFG");
  const Error new_file = WriteConfig(l, "NEW.CFG");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(old_file, kDiskWriteError);
  EXPECT_EQ(new_file, kDiskWriteError);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{"OLD.CFG"});
  EXPECT_EQ(harness::ReadFile(w + "/OLD.CFG"), kOld);
  EXPECT_EQ(StatOf(w + "/OLD.CFG").st_ino, old_inode);
  // The failure is over with the close: the next file is written.
  EXPECT_EQ(WriteConfig(l, "OLD.CFG"), kOk);
  EXPECT_EQ(harness::ReadFile(w + "/OLD.CFG"), kNew);
}

// What may not be replaced is refused at the create, and what takes the
// name's place before the close stays: the temporary file goes instead.
TEST_F(LinuxLayer, WholeFileReplacesOnlyAPlainFileOfItsOwn) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"D/"});
  harness::MakeFile(tmp_ / "OUTSIDE", kOld);
  harness::MakeFile(w + "/RO", kOld);
  harness::Chmod(w + "/RO", 0444);
  harness::MakeSymlink(tmp_ / "OUTSIDE", w + "/LINK");
  ASSERT_EQ(::link((tmp_ / "OUTSIDE").c_str(), (w + "/HARD").c_str()), 0);
  auto& l = Start();
  for (const char* name : {"D", "RO", "LINK", "HARD"}) {
    int h = -1;
    EXPECT_EQ(l.Create(name, h), kAccessDenied) << name;
  }
  int h = -1;
  ASSERT_EQ(l.Create("LATE", h), kOk);
  ASSERT_EQ(l.Write(h, kNew.data(), kNew.size()), kOk);
  ASSERT_EQ(::link((tmp_ / "OUTSIDE").c_str(), (w + "/LATE").c_str()), 0);
  EXPECT_EQ(l.Close(h), kAccessDenied);
  EXPECT_EQ(harness::ReadFile(tmp_ / "OUTSIDE"), kOld);
  EXPECT_EQ(harness::ReadFile(w + "/LATE"), kOld);
  EXPECT_EQ(harness::ReadFile(w + "/RO"), kOld);
  EXPECT_EQ(harness::Snapshot(w),
            (std::vector<std::string>{"D/", "HARD", "LATE", "LINK->" + (tmp_ / "OUTSIDE"), "RO"}));
}

// A run that ends between the create and the close, by its exit or by the
// break, leaves no temporary file and the old file as it was.
TEST_F(LinuxLayer, WholeFileNotClosedIsRemovedWhenTheRunEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this drive
  const std::string w = tmp_ / "WORK";
  harness::MakeFile(w + "/OLD.CFG", kOld);
  const struct {
    const char* name;
    bool by_break;
    int code;
  } table[] = {{"exit", false, 8}, {"break", true, 255}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          auto& l = Start();
          int h = -1;
          if (l.Create("OLD.CFG", h) || l.Write(h, kNew.data(), 2)) std::_Exit(99);
          if (row.by_break) ::raise(SIGINT);
          l.Exit(static_cast<std::uint8_t>(row.code));
        },
        ::testing::ExitedWithCode(row.code), "");
    EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{"OLD.CFG"});
    EXPECT_EQ(harness::ReadFile(w + "/OLD.CFG"), kOld);
  }
}

}  // namespace
}  // namespace dos
