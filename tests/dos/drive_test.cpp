// The drive and host facts of the real layer: the drive root, the program
// path, the command tail and the environment, from what the layer is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/services/linux_services.h"
#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

TEST_F(LinuxLayer, ProgramPathIsOnTheDriveOrNone) {
  auto& l = Start();
  EXPECT_EQ(l.ProgramPath(), "");  // the test program lies outside the drive root
  layer_.reset();
  LinuxServices whole({"purgdir-dos", "-v", "", "x"}, {"PURGDIR_ROOT=/"});
  std::string p = whole.ProgramPath();
  EXPECT_EQ(p.rfind("C:\\", 0), 0u) << p;
  EXPECT_EQ(p.substr(p.size() - 20), "\\dos_layer_tests.EXE") << p;
  EXPECT_EQ(whole.CommandTail(), "-v  x");
  // Joined with single blanks and cut to 127 characters: the -x falls off.
  LinuxServices cut({"purgdir-dos", "-" + std::string(124, 'v'), "-x"}, {"PURGDIR_ROOT=/"});
  EXPECT_EQ(cut.CommandTail(), "-" + std::string(124, 'v') + " -");
}

TEST_F(LinuxLayer, EnvironmentIsTheOneTheLayerWasGiven) {
  ASSERT_NE(std::getenv("PATH"), nullptr);
  auto& l = Start("WORK", {"purgdir=lower", "PURGDIR=C:\\UTIL", "PURGDIR=second", "NOEQUALS",
                           "EMPTY=", "A=b=c"});
  const struct {
    const char* name;
    std::string value;
  } table[] = {
      {"PURGDIR", "C:\\UTIL"},  // the first entry of the name in capitals
      {"purgdir", "C:\\UTIL"},  // asked for in capitals whatever the caller's case
      {"EMPTY", ""},
      {"NOEQUALS", ""},
      {"A", "b=c"},
      {"PATH", ""},  // the process's own environment is not looked at
      {"PURGDIR_ROOT", tmp_.path()},
  };
  for (const auto& row : table) EXPECT_EQ(l.Environment(row.name), row.value) << row.name;
}

TEST_F(LinuxLayer, TheDriveRootComesFromTheGivenEnvironment) {
  ASSERT_EQ(::chdir((tmp_ / "WORK").c_str()), 0);
  ::setenv("PURGDIR_ROOT", "/no/such/root", 1);  // what the process has is not looked at
  {
    LinuxServices l({"purgdir-dos"}, {"PURGDIR_ROOT=" + tmp_.path()});
    EXPECT_EQ(l.StartRefusal(), "");
    std::string path;
    EXPECT_EQ(l.CurrentDirectory(0, path), 0);
    EXPECT_EQ(path, "WORK");
  }
  {
    LinuxServices l({"purgdir-dos"}, {"PURGDIR_ROOT=" + tmp_.path() + "/none"});
    EXPECT_EQ(l.StartRefusal().rfind("purgdir-dos: the drive root " + tmp_.path() + "/none", 0), 0u)
        << l.StartRefusal();
    std::string path;
    EXPECT_EQ(l.CurrentDirectory(0, path), kPathNotFound);
  }
  {
    // The first entry counts, resolved to a physical path.
    LinuxServices l({"purgdir-dos"},
                    {"PURGDIR_ROOT=" + tmp_.path() + "/WORK/..", "PURGDIR_ROOT=/no/such/root"});
    EXPECT_EQ(l.StartRefusal(), "");
    std::string path;
    EXPECT_EQ(l.CurrentDirectory(0, path), 0);
    EXPECT_EQ(path, "WORK");
  }
  ::unsetenv("PURGDIR_ROOT");
}

}  // namespace
}  // namespace dos
