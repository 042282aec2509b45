// The real services layer against real temporary directories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "harness/tree.h"
#include "os2/services/linux_services.h"

namespace {

using os2::LinuxServices;

const std::vector<std::string> kArgv = {"purgdir-os2"};

constexpr const char* kNoXattrs =
    "needs user extended attributes (user.DOSATTRIB), which this file system does not keep";

// The environment of a run whose drive is `root`.
std::vector<std::string> DriveAt(const std::string& root) { return {"PURGDIR_ROOT=" + root}; }

// A drive in a temporary directory, the test standing in `start` below it.
class RealLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr); }
  void TearDown() override { EXPECT_EQ(chdir(saved_), 0); }

  LinuxServices& StartIn(const std::string& start) {
    harness::MakeDir(drive_ / start);
    EXPECT_EQ(chdir((drive_ / start).c_str()), 0);
    layer_ = std::make_unique<LinuxServices>(kArgv, DriveAt(drive_.path()));
    return *layer_;
  }
  std::string Cur() {
    char buf[os2::kCurDirRoom];
    EXPECT_EQ(layer_->DosQCurDir(0, buf, sizeof buf), 0);
    return buf;
  }
  // The names a search returns, in order.
  // `attribute` above 0xFF: with must-have bits.
  std::vector<std::string> List(const char* pattern, std::uint16_t attribute) {
    std::vector<std::string> names;
    std::uint16_t h = os2::kNewSearchHandle;
    os2::FindBuf b;
    std::uint16_t rc = layer_->DosFindFirst(pattern, &h, attribute, &b);
    while (rc == 0) {
      names.push_back(b.name);
      rc = layer_->DosFindNext(h, &b);
    }
    EXPECT_EQ(rc, os2::kErrorNoMoreFiles);
    if (!names.empty()) layer_->DosFindClose(h);
    return names;
  }
  bool Xattrs() { return harness::SupportsUserXattr(drive_.path()); }

  harness::TempDir drive_;
  std::unique_ptr<LinuxServices> layer_;
  char saved_[PATH_MAX];
};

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
  }
  harness::MakeDir(drive_ / "WORK/DIR");
  EXPECT_EQ(l.DosDelete("DIR"), os2::kErrorAccessDenied);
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
  if (!Xattrs()) GTEST_SKIP() << kNoXattrs;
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

TEST_F(RealLayer, SearchSelectsByTheBitsAsked) {
  if (!Xattrs()) GTEST_SKIP() << kNoXattrs;
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"F", "FH", "FS", "D/", "DH/", "DS/", "LD->D", ".dot"});
  harness::SetDosAttrib(drive_ / "WORK/FH", "0x22");
  harness::SetDosAttrib(drive_ / "WORK/FS", "0x24");
  harness::SetDosAttrib(drive_ / "WORK/DH", "0x12");
  harness::SetDosAttrib(drive_ / "WORK/DS", "0x14");
  harness::MakeFile(drive_ / "WORK/back\\slash");
  harness::MakeFile(drive_ / "WORK/co:lon");
  using Set = std::set<std::string>;
  const struct {
    std::uint16_t attribute;
    Set expected;
  } table[] = {
      {0x00, {"F", "LD", ".dot"}},
      {0x02, {"F", "FH", "LD", ".dot"}},
      {0x04, {"F", "FS", "LD", ".dot"}},
      {0x10, {".", "..", "F", "D", "LD", ".dot"}},
      {0x12, {".", "..", "F", "FH", "D", "DH", "LD", ".dot"}},
      {0x27, {"F", "FH", "FS", "LD", ".dot"}},
      {0x1012, {".", "..", "D", "DH"}},  // must be a directory
  };
  for (const auto& row : table) {
    std::vector<std::string> got = List("*.*", row.attribute);
    EXPECT_EQ(Set(got.begin(), got.end()), row.expected) << row.attribute;
    EXPECT_EQ(got.size(), row.expected.size()) << row.attribute;
    if (row.attribute & 0x10) {
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[0], ".");
      EXPECT_EQ(got[1], "..");
    }
  }
  // The directory bit is always given; hidden and system where they decide.
  std::uint16_t h;
  os2::FindBuf b;
  ASSERT_EQ(l.DosFindFirst("DH", &h, 0x12, &b), 0);
  EXPECT_EQ(b.attribute, 0x12);
  l.DosFindClose(h);
  ASSERT_EQ(l.DosFindFirst("FS", &h, 0x27, &b), 0);
  EXPECT_EQ(b.attribute & 0x10, 0);
  l.DosFindClose(h);
  EXPECT_EQ(l.DosFindFirst("FS", &h, 0x12, &b), os2::kErrorNoMoreFiles);
  EXPECT_EQ(l.DosFindFirst("NONE", &h, 0x27, &b), os2::kErrorNoMoreFiles);
  std::vector<std::string> fq = List("F?", 0x27);
  EXPECT_EQ(Set(fq.begin(), fq.end()), (Set{"FH", "FS"}));
  EXPECT_EQ(l.DosChDir("back\\slash"), os2::kErrorPathNotFound);
}

// A search goes on in the directory where it began after the run has moved
// down: the records it reads are its own directory's entries', not those of
// the same names where the run now stands.
TEST_F(RealLayer, ASearchReadsTheRecordsOfItsOwnDirectoryAfterTheRunMoves) {
  if (!Xattrs()) GTEST_SKIP() << kNoXattrs;
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"IN/", "DH/", "DP/", "IN/DH/", "IN/DP/"});
  harness::SetDosAttrib(drive_ / "WORK/DH", "0x12");
  harness::SetDosAttrib(drive_ / "WORK/IN/DP", "0x12");
  std::uint16_t h = os2::kNewSearchHandle;
  os2::FindBuf b;
  ASSERT_EQ(l.DosFindFirst("*.*", &h, 0x10, &b), 0);
  EXPECT_STREQ(b.name, ".");
  ASSERT_EQ(l.DosChDir("IN"), 0);
  std::set<std::string> rest;
  os2::Error rc;
  while ((rc = l.DosFindNext(h, &b)) == 0) rest.insert(b.name);
  EXPECT_EQ(rc, os2::kErrorNoMoreFiles);
  EXPECT_EQ(rest, (std::set<std::string>{"..", "IN", "DP"}));
  EXPECT_EQ(l.DosFindClose(h), 0);
  EXPECT_EQ(l.DosFindNext(h, &b), os2::kErrorInvalidHandle);
  std::vector<std::string> in = List("*.*", 0x10);
  EXPECT_EQ(std::set<std::string>(in.begin(), in.end()), (std::set<std::string>{".", "..", "DH"}));
}

// A directory of more than 10,000 entries comes in the order of its inode
// numbers (removing in that order is faster), every entry once; a smaller
// one in the host's order.
TEST_F(RealLayer, ALargeDirectoryIsListedInInodeOrder) {
  LinuxServices& l = StartIn("WORK");
  harness::MakeTree(drive_ / "WORK", {"S/a", "S/b", "S/c", "S/d", "S/e"});
  ASSERT_EQ(l.DosChDir("S"), 0);
  EXPECT_EQ(List("*.*", 0x27), harness::ListOrder(drive_ / "WORK/S"));
  ASSERT_EQ(l.DosChDir(".."), 0);
  for (int i = 0; i <= 10000; ++i) harness::MakeFile(drive_ / ("WORK/f" + std::to_string(i)));
  std::vector<std::string> got = List("*.*", 0x27);
  ASSERT_EQ(got.size(), 10001u);  // the files; S is a directory, not asked for
  std::set<std::string> names(got.begin(), got.end());
  EXPECT_EQ(names.size(), got.size());
  ino_t last = 0;
  for (const auto& name : got) {
    struct stat st;
    ASSERT_EQ(lstat((drive_ / ("WORK/" + name)).c_str(), &st), 0) << name;
    EXPECT_GE(st.st_ino, last) << name;
    last = st.st_ino;
  }
}

TEST_F(RealLayer, TheDriveRootListsNoDotEntries) {
  LinuxServices& l = StartIn("");
  harness::MakeDir(drive_ / "A");
  EXPECT_EQ(List("*.*", 0x12), std::vector<std::string>{"A"});
  (void)l;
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
  EXPECT_EQ(l.DosRmDir("\\OTHER\\B"), os2::kErrorPathNotFound);  // not below here
  EXPECT_EQ(l.DosRmDir("D:\\WORK\\B"), os2::kErrorInvalidDrive);  // the drive is C:
  EXPECT_TRUE(harness::Exists(drive_ / "WORK/B"));
  EXPECT_EQ(l.DosRmDir("c:/WORK/B"), 0);
  EXPECT_EQ(l.DosRmDir("A.old"), 0);
  EXPECT_EQ(harness::Snapshot(drive_ / "WORK"), std::vector<std::string>{"A/"});
}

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
