// The current directory of the real layer: the query, the way down and
// back up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace os2::layer_test
