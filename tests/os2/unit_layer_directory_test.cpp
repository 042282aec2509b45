// The current directory of the real layer: the query, the way down and
// back up.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "tests/os2/real_layer.h"

namespace os2::layer_test {
namespace {

TEST_F(RealLayer, CurrentDirectoryQueryHoldsSixtyThreeCharacters) {
  const std::string a(30, 'a'), b63(63 - 31, 'b');  // "aaa..\bbb.." is 63 characters
  LinuxServices& l = StartIn("");
  EXPECT_EQ(Cur(), "");  // the drive root
  harness::MakeDir(drive_ / (a + "/" + b63 + "/c"));
  ASSERT_EQ(l.DosChDir(a.c_str()), 0);
  EXPECT_EQ(Cur(), a);
  char c_drive[os2::kCurDirRoom];
  ASSERT_EQ(l.DosQCurDir(3, c_drive, sizeof c_drive), 0);  // C:, the one drive
  EXPECT_STREQ(c_drive, a.c_str());
  EXPECT_EQ(l.DosQCurDir(4, c_drive, sizeof c_drive), os2::kErrorInvalidDrive);
  ASSERT_EQ(l.DosChDir(b63.c_str()), 0);
  EXPECT_EQ(Cur(), a + "\\" + b63);
  ASSERT_EQ(l.DosChDir("c"), 0);  // 65 characters
  char buf[os2::kCurDirRoom];
  EXPECT_EQ(l.DosQCurDir(0, buf, sizeof buf), os2::kErrorBufferOverflow);
  ASSERT_EQ(l.DosChDir(".."), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(Cur(), a);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(Cur(), "");
  EXPECT_EQ(l.DosChDir(".."), os2::kErrorPathNotFound);  // the drive root has no parent
}

TEST_F(RealLayer, ChangesOnlyIntoRealDirectoriesAndBackToWhereItCameFrom) {
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_.path(), {"WORK/A/", "WORK/F", "OUT/", "WORK/L->" + (drive_ / "OUT")});
  EXPECT_EQ(l.DosChDir("L"), os2::kErrorPathNotFound);  // a link to a directory
  EXPECT_EQ(l.DosChDir("F"), os2::kErrorPathNotFound);
  EXPECT_EQ(l.DosChDir("NONE"), os2::kErrorFileNotFound);
  // Never above the starting directory, though it has a parent on the drive.
  EXPECT_EQ(l.DosChDir(".."), os2::kErrorPathNotFound);
  EXPECT_EQ(Cur(), "WORK");
  ASSERT_EQ(l.DosChDir("A"), 0);
  // A moved elsewhere while the run stands in it: ".." still leads back to
  // WORK, not to A's new parent.
  ASSERT_EQ(std::rename((drive_ / "WORK/A").c_str(), (drive_ / "OUT/A").c_str()), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(Cur(), "WORK");
  struct stat here, work;
  ASSERT_EQ(stat(".", &here), 0);
  ASSERT_EQ(stat((drive_ / "WORK").c_str(), &work), 0);
  EXPECT_EQ(here.st_ino, work.st_ino);
}

// A bind mount of an outside directory at WORK/M: the current directory
// there is an empty one whose names reach nothing of the mounted tree, the
// process never moves into it, and removing it fails as the host says. The
// start is a bind mount itself: its own mount, not the drive root's, is
// what subdirectories are compared with, so A is entered as any.
TEST_F(RealLayer, AMountPointIsAnEmptyDirectoryThatIsNeverRead) {
  if (const std::string why = harness::EnterPrivateMounts(); !why.empty())
    return harness::SkipUnlessRequired(harness::HostNeed::kMounts, why);
  harness::MakeTree(drive_.path(), {"W/A/F=a", "W/M/", "WORK/", "OUT/plain=x", "OUT/sub/deep=y"});
  // Taken away before the temporary directory is, whatever fails on the way.
  struct Unmount {
    std::vector<std::string> at;
    ~Unmount() {
      for (auto i = at.rbegin(); i != at.rend(); ++i) umount2(i->c_str(), MNT_DETACH);
    }
  } unmount;
  for (const auto& [from, to] : {std::pair{"W", "WORK"}, std::pair{"OUT", "WORK/M"}}) {
    ASSERT_EQ(mount((drive_ / from).c_str(), (drive_ / to).c_str(), nullptr, MS_BIND, nullptr), 0);
    unmount.at.push_back(drive_ / to);
  }
  const std::vector<std::string> outside = harness::Snapshot(drive_ / "OUT");
  LinuxServices& l = StartIn("WORK");
  ASSERT_EQ(l.DosChDir("A"), 0);  // the start's own mount
  EXPECT_EQ(List("*", 0x16), (std::vector<std::string>{".", "..", "F"}));
  ASSERT_EQ(l.DosChDir(".."), 0);
  ASSERT_EQ(l.DosChDir("M"), 0);
  EXPECT_EQ(Cur(), "WORK\\M");
  struct stat here, work;
  ASSERT_EQ(stat(".", &here), 0);
  ASSERT_EQ(stat((drive_ / "WORK").c_str(), &work), 0);
  EXPECT_EQ(here.st_ino, work.st_ino) << "the process moved below the mount point";
  EXPECT_EQ(List("*.*", 0x16), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(List("..", 0x16), (std::vector<std::string>{".."}));
  for (const char* name : {"plain", "sub"})
    EXPECT_EQ(List(name, 0x16), std::vector<std::string>{}) << name;
  EXPECT_EQ(l.DosDelete("plain"), os2::kErrorFileNotFound);
  EXPECT_EQ(l.DosRmDir("sub"), os2::kErrorFileNotFound);
  EXPECT_EQ(l.DosChDir("sub"), os2::kErrorFileNotFound);
  std::uint16_t handle = 0;
  EXPECT_EQ(l.DosOpen("NEW", &handle), os2::kErrorPathNotFound);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(Cur(), "WORK");
  EXPECT_EQ(l.DosRmDir("\\WORK\\M"), os2::kErrorCurrentDirectory);  // EBUSY: a mount point
  ASSERT_EQ(l.DosChDir("A"), 0);
  EXPECT_EQ(harness::Snapshot(drive_ / "OUT"), outside);
}

}  // namespace
}  // namespace os2::layer_test
