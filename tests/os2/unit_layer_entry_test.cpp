// The real layer's entry operations: delete, remove directory, the error
// file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "host/closing_behind.h"
#include "tests/os2/real_layer.h"

namespace os2::layer_test {
namespace {

// What an operation opens on its way it closes again when it fails, and a
// run that goes down and back up keeps no more open than before, once what
// it left is removed and closed behind.
TEST_F(RealLayer, OperationsThatFailLeaveNoDescriptorOpen) {
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"F", "D/E/"});
  ASSERT_EQ(link((drive_ / "WORK/F").c_str(), (drive_ / "WORK/H").c_str()), 0);
  ASSERT_EQ(mkfifo((drive_ / "WORK/P").c_str(), 0644), 0);
  const int before = harness::OpenDescriptorCount();
  std::uint16_t h = 0;
  os2::FindBuf b;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.DosOpen("P", &h), os2::kErrorAccessDenied);  // a pipe
    EXPECT_EQ(l.DosOpen("H", &h), os2::kErrorAccessDenied);  // a file linked twice
    EXPECT_EQ(l.DosChDir("F"), os2::kErrorPathNotFound);
    EXPECT_EQ(l.DosFindFirst("NONE", &h, 0x27, &b), os2::kErrorNoMoreFiles);
    EXPECT_EQ(l.DosFindFirst("*.X", &h, 0x27, &b), os2::kErrorNoMoreFiles);
    ASSERT_EQ(l.DosChDir("D"), 0);
    ASSERT_EQ(l.DosChDir("E"), 0);
    ASSERT_EQ(l.DosChDir(".."), 0);
    ASSERT_EQ(l.DosChDir(".."), 0);
  }
  // At most the directory just left stays open, for its removal.
  EXPECT_LE(harness::OpenDescriptorCount(), before + 1);
  ASSERT_EQ(l.DosChDir("D"), 0);
  ASSERT_EQ(l.DosChDir("E"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  ASSERT_EQ(l.DosRmDir("E"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  ASSERT_EQ(l.DosRmDir("D"), 0);
  l.closer().Finish();
  EXPECT_EQ(harness::OpenDescriptorCount(), before);
}

// The last failure of `l` names `path` and gives `reason`.
void ExpectDescribed(LinuxServices& l, const std::string& path, const std::string& reason) {
  std::string described_path, described_reason;
  ASSERT_TRUE(l.DescribeFailure(l.LastFailure(), described_path, described_reason)) << path;
  EXPECT_EQ(described_path, path);
  EXPECT_EQ(described_reason, reason) << path;
}

// Refused whatever the host would allow (the suite runs as root too).
TEST_F(RealLayer, DeleteRefusesFilesWithoutWriteBitsAndDirectories) {
  LinuxServices& l = StartIn("WORK");
  const struct {
    const char* name;
    unsigned mode;
    bool deleted;
  } table[] = {
      {"PLAIN", 0644, true},
      {"NOWRITE", 0444, false},
      {"OWNERW", 0200, true},
  };
  for (const auto& row : table) {
    std::string p = drive_ / ("WORK/" + std::string(row.name));
    harness::MakeFile(p, "x");
    harness::Chmod(p, row.mode);
    EXPECT_EQ(l.DosDelete(row.name), row.deleted ? 0 : os2::kErrorAccessDenied) << row.name;
    EXPECT_EQ(harness::Exists(p), !row.deleted) << row.name;
    if (!row.deleted) ExpectDescribed(l, p, "read-only");
  }
  // A directory where the walk met a file (another process put it there)
  // stays, and an ending names it with its reason.
  harness::MakeDir(drive_ / "WORK/DIR");
  EXPECT_EQ(l.DosDelete("DIR"), os2::kErrorAccessDenied);
  ExpectDescribed(l, drive_ / "WORK/DIR", "Is a directory (5)");
  EXPECT_EQ(l.DosDelete("NONE"), os2::kErrorFileNotFound);
  EXPECT_EQ(l.DosDelete("DIR/X"), os2::kErrorPathNotFound);
  // A symbolic link goes as a link; its target stays.
  harness::MakeFile(drive_ / "TARGET", "keep");
  harness::MakeSymlink(drive_ / "TARGET", drive_ / "WORK/LINK");
  EXPECT_EQ(l.DosDelete("LINK"), 0);
  EXPECT_FALSE(harness::Exists(drive_ / "WORK/LINK"));
  EXPECT_EQ(harness::ReadFile(drive_ / "TARGET"), "keep");
}

TEST_F(RealLayer, DeleteRefusesReadOnlyHiddenAndSystemRecords) {
  if (!Xattrs()) return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNoXattrs);
  LinuxServices& l = StartIn("WORK");
  const struct {
    const char* name;
    std::string record;
    bool deleted;
  } table[] = {
      {"ARCHIVE", "0x20", true},
      {"RO", "0x21", false},
      {"HIDDEN", "0x22", false},
      {"SYSTEM", "0x4", false},
      {"SAMBAHID", std::string("\0\0\3\0\0\0\0\0\0\0\0\0\2\0\0\0", 16), false},
      {"OTHERREC", "garbage", true},
      {"NODIGITS", "0x", true},
  };
  for (const auto& row : table) {
    std::string p = drive_ / ("WORK/" + std::string(row.name));
    harness::MakeFile(p, "x");
    harness::SetDosAttribRaw(p, row.record);
    harness::Chmod(p, 0644);
    EXPECT_EQ(l.DosDelete(row.name), row.deleted ? 0 : os2::kErrorAccessDenied) << row.name;
    EXPECT_EQ(harness::Exists(p), !row.deleted) << row.name;
  }
}

TEST_F(RealLayer, RemovesExactlyTheDirectoryJustLeft) {
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"A/", "B/"});
  ASSERT_EQ(l.DosChDir("A"), 0);
  EXPECT_EQ(l.DosRmDir("\\WORK\\A"), os2::kErrorCurrentDirectory);
  ASSERT_EQ(l.DosChDir(".."), 0);
  // Another directory put under A's name meanwhile is not removed.
  ASSERT_EQ(std::rename((drive_ / "WORK/A").c_str(), (drive_ / "WORK/A.old").c_str()), 0);
  harness::MakeDir(drive_ / "WORK/A");
  EXPECT_EQ(l.DosRmDir("\\WORK\\A"), os2::kErrorAccessDenied);
  EXPECT_TRUE(harness::Exists(drive_ / "WORK/A"));
  EXPECT_EQ(l.DosRmDir("\\OTHER\\B"), os2::kErrorPathNotFound);   // not below here
  EXPECT_EQ(l.DosRmDir("D:\\WORK\\B"), os2::kErrorInvalidDrive);  // the drive is C:
  EXPECT_TRUE(harness::Exists(drive_ / "WORK/B"));
  EXPECT_EQ(l.DosRmDir("c:/WORK/B"), 0);
  EXPECT_EQ(l.DosRmDir("A.old"), 0);
  EXPECT_EQ(harness::Snapshot(drive_ / "WORK"), std::vector<std::string>{"A/"});
}

// ERRORINF.$$$ replaces a plain file of that name, and writes into nothing
// else: not through a link of either kind, not into a pipe.
TEST_F(RealLayer, TheErrorFileIsMadeOnlyAsAPlainFileOfItsOwn) {
  LinuxServices& l = StartIn("WORK");
  const std::string file = drive_ / "WORK/ERRORINF.$$$";
  const std::string canary = drive_ / "keep";
  const struct {
    const char* what;
    std::function<void()> make;  // what stands under the name before
    bool made;
  } table[] = {
      {"nothing", [] {}, true},
      {"an old one", [&] { harness::MakeFile(file, "an old and longer text"); }, true},
      {"a symbolic link", [&] { harness::MakeSymlink(canary, file); }, false},
      {"a hard link", [&] { ASSERT_EQ(link(canary.c_str(), file.c_str()), 0); }, false},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, false},
  };
  for (const auto& row : table) {
    harness::MakeFile(canary, "canary");
    row.make();
    std::uint16_t h = 0;
    std::uint16_t rc = l.DosOpen("ERRORINF.$$$", &h);
    if (row.made) {
      ASSERT_EQ(rc, 0) << row.what;
      EXPECT_EQ(l.DosWrite(h, "new", 3), 0);
      EXPECT_EQ(l.DosClose(h), 0);
      EXPECT_EQ(harness::ReadFile(file), "new") << row.what;
    } else {
      EXPECT_NE(rc, 0) << row.what;
    }
    EXPECT_EQ(harness::ReadFile(canary), "canary") << row.what;
    ASSERT_EQ(unlink(file.c_str()), 0) << row.what;
  }
}

}  // namespace
}  // namespace os2::layer_test
