// The real layer's drive: the start and its refusal, the program file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "harness/tree.h"
#include "tests/os2/real_layer.h"

namespace os2::layer_test {
namespace {

TEST_F(RealLayer, RefusesAStartOutsideTheDriveOrAtTheHostRoot) {
  StartIn("WORK");
  EXPECT_EQ(layer_->StartRefusal(), "");
  harness::TempDir other;
  ASSERT_EQ(chdir(other.path().c_str()), 0);
  LinuxServices outside(kArgv, DriveAt(drive_ / "WORK"));
  EXPECT_NE(outside.StartRefusal().find("outside the drive root"), std::string::npos);
  ASSERT_EQ(chdir("/"), 0);
  LinuxServices host_root(kArgv, {});
  EXPECT_NE(host_root.StartRefusal().find("root directory"), std::string::npos);
  LinuxServices bad_root(kArgv, DriveAt("/no/such/dir"));
  EXPECT_NE(bad_root.StartRefusal().find("PURGDIR_ROOT"), std::string::npos);
}

// The program file in the drive's form, ".EXE" added to a name without a
// dot; nothing when it lies outside the drive or does not fit 63 characters.
TEST_F(RealLayer, ModuleNameInTheDrivesForm) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string path(exe, static_cast<std::size_t>(n));
  std::string dir = path.substr(0, path.rfind('/'));
  std::string name = path.substr(path.rfind('/') + 1);
  std::string grand = dir.substr(0, dir.rfind('/'));
  std::string parent_name = dir.substr(dir.rfind('/') + 1);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char buf[os2::kModNameRoom];
  {
    LinuxServices l(kArgv, DriveAt(grand));
    ASSERT_EQ(l.DosGetModName(buf, sizeof buf), 0);
    std::string expected = "C:\\" + parent_name + "\\" + name;
    if (name.find('.') == std::string::npos) expected += ".EXE";
    EXPECT_EQ(buf, expected);
    char small[8];
    EXPECT_EQ(l.DosGetModName(small, sizeof small), os2::kErrorBufferOverflow);
    EXPECT_STREQ(small, "");
  }
  StartIn("WORK");  // a drive that does not hold the program
  EXPECT_NE(layer_->DosGetModName(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

}  // namespace
}  // namespace os2::layer_test
