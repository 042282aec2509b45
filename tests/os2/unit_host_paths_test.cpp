// The layer's host paths: the drive root's bounds, the drive's form of a
// path, DosRmDir's names and the command-line join.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os2/services/host_paths.h"

namespace {

TEST(HostPaths, BelowTheRootAndInTheDrivesForm) {
  const struct {
    std::string root;  // "" for the host's /
    std::string path;
    bool below;
    std::string below_root;  // where `path` is the root or below it
  } table[] = {
      {"/d", "/d/A", true, "A"},
      {"/d", "/d/A/B/c.txt", true, "A\\B\\c.txt"},
      {"/d", "/d", false, ""},
      {"/d", "/dx/A", false, ""},  // a sibling that shares the root's name as a prefix
      {"/d", "/e/A", false, ""},
      {"", "/A/B", true, "A\\B"},  // the host's / as the drive
      {"/d/e", "/d/e/f", true, "f"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(os2::LiesBelowRoot(row.root, row.path), row.below) << row.root << " " << row.path;
    if (row.below || row.path == row.root) {
      EXPECT_EQ(os2::BelowRoot(row.root, row.path), row.below_root) << row.root << " " << row.path;
    }
  }
}

TEST(HostPaths, ModuleNameGainsExeWhereTheNameHasNoDot) {
  const struct {
    std::string root;
    std::string exe;
    std::optional<std::string> name;
  } table[] = {
      {"/d", "/d/BIN/purgdir-os2", "C:\\BIN\\purgdir-os2.EXE"},
      {"/d", "/d/BIN/PURGDIR.EXE", "C:\\BIN\\PURGDIR.EXE"},
      {"/d", "/d/v1.2/purgdir", "C:\\v1.2\\purgdir.EXE"},  // a dot of a directory does not count
      {"/d", "/d/p.", "C:\\p."},
      {"", "/usr/bin/purgdir-os2", "C:\\usr\\bin\\purgdir-os2.EXE"},
      {"/d", "/other/purgdir-os2", std::nullopt},
      {"/d", "/dx/purgdir-os2", std::nullopt},
  };
  for (const auto& row : table) EXPECT_EQ(os2::ModuleName(row.root, row.exe), row.name) << row.exe;
}

TEST(HostPaths, CommandLineIsNameNulArgumentsNulNul) {
  using namespace std::string_literals;
  EXPECT_EQ(os2::JoinCommandLine({"purgdir-os2"}), "purgdir-os2\0\0\0"s);
  EXPECT_EQ(os2::JoinCommandLine({"p", "-c", "-n v"}), "p\0-c -n v\0\0"s);
  // An empty argument keeps its blank.
  EXPECT_EQ(os2::JoinCommandLine({"p", "", "x"}), "p\0 x\0\0"s);
  EXPECT_EQ(os2::JoinCommandLine({}), "\0\0\0"s);
}

TEST(HostPaths, PlainNamesReachOnlyAnEntryOfTheCurrentDirectory) {
  for (const char* name : {"A", "a.b", ".hidden", "..x", "with blank"})
    EXPECT_TRUE(os2::IsPlainName(name)) << name;
  for (const char* name : {"", "A/B", "A\\B", "C:A", "/", "\\"})
    EXPECT_FALSE(os2::IsPlainName(name)) << name;
}

// Only a subdirectory of the current directory (WORK\A here) is named.
TEST(HostPaths, RemovalNameOfARemoveDirectoryArgument) {
  const struct {
    const char* path;
    std::string current;
    os2::Error rc;
    std::string name;
  } table[] = {
      {"B", "WORK\\A", 0, "B"},
      {"\\WORK\\A\\B", "WORK\\A", 0, "B"},
      {"C:\\WORK\\A\\B", "WORK\\A", 0, "B"},
      {"c:/WORK/A/B", "WORK\\A", 0, "B"},
      {"\\WORK\\A\\B\\", "WORK\\A", 0, "B"},  // one trailing separator
      {"\\B", "", 0, "B"},                    // at the drive root
      {"D:\\WORK\\A\\B", "WORK\\A", os2::kErrorInvalidDrive, ""},
      {"\\WORK\\A", "WORK\\A", os2::kErrorCurrentDirectory, ""},
      {".", "WORK\\A", os2::kErrorCurrentDirectory, ""},
      {"..", "WORK\\A", os2::kErrorPathNotFound, ""},
      {"\\WORK\\B", "WORK\\A", os2::kErrorPathNotFound, ""},        // not below here
      {"\\WORK\\A\\B\\C", "WORK\\A", os2::kErrorPathNotFound, ""},  // further down
      {"WORK\\A\\B", "WORK\\A", os2::kErrorPathNotFound, ""},       // no leading '\'
      {"B:C", "WORK\\A", os2::kErrorInvalidDrive, ""},
      {"BC:D", "WORK\\A", os2::kErrorPathNotFound, ""},  // a colon elsewhere
      // A colon in the current directory's own path is no obstacle.
      {"\\BAK\\2024-05-01T10:30\\B", "BAK\\2024-05-01T10:30", 0, "B"},
      {"C:\\X:Y\\B", "X:Y", 0, "B"},
      {"\\X:Y\\B:C", "X:Y", os2::kErrorPathNotFound, ""},
      {"\\X:Y\\B", "X:Z", os2::kErrorPathNotFound, ""},
      {"", "WORK\\A", os2::kErrorPathNotFound, ""},
  };
  for (const auto& row : table) {
    std::string name;
    EXPECT_EQ(os2::RemovalName(row.path, row.current, &name), row.rc) << row.path;
    EXPECT_EQ(name, row.name) << row.path;
  }
}

}  // namespace
