// The real layer's error file written whole or not at all: DosOpen writes
// beside the name, DosClose renames over it once all of it is on the disk,
// and no temporary file outlives a write that fails or a run that ends
// before the close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/tree.h"
#include "tests/os2/real_layer.h"

namespace os2::layer_test {
namespace {

const char kName[] = "ERRORINF.$$$";
const std::string kOld = "0001/0002:0000 0005\r\nold\r\n\x1A";

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// DosOpen, the three writes of an error report, DosClose: the first
// failure's number.
Error WriteReport(LinuxServices& l) {
  std::uint16_t h = 0;
  if (Error rc = l.DosOpen(kName, &h)) return rc;
  Error first = kNoError;
  for (const char* part : {"0001/0002:0003 0004\r\n", "C:\\X.EXE", "\r\n\x1A"}) {
    const Error rc = l.DosWrite(h, part, std::char_traits<char>::length(part));
    if (!first) first = rc;
  }
  const Error closed = l.DosClose(h);
  return first ? first : closed;
}

TEST_F(RealLayer, TheErrorFileTakesTheOldOnesPlaceWhole) {
  LinuxServices& l = StartIn("WORK");
  const std::string file = drive_ / "WORK/ERRORINF.$$$";
  harness::MakeFile(file, kOld);
  const ino_t old_inode = InodeOf(file);
  ASSERT_EQ(WriteReport(l), kNoError);
  EXPECT_EQ(harness::ReadFile(file), "0001/0002:0003 0004\r\nC:\\X.EXE\r\n\x1A");
  EXPECT_NE(InodeOf(file), old_inode);
  EXPECT_EQ(harness::Snapshot(drive_ / "WORK"), std::vector<std::string>{kName});
}

// A disk that takes nothing (here: the file-size limit, which fails as a
// full disk does) leaves no short error file: the old one keeps its bytes
// and its inode, a missing one stays missing, and the temporary file goes.
TEST_F(RealLayer, TheErrorFileThatCannotBeWrittenWholeIsNotLeft) {
  LinuxServices& l = StartIn("WORK");
  const std::string file = drive_ / "WORK/ERRORINF.$$$";
  struct sigaction ignore {
  }, before_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before_action), 0);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit none = before;
  none.rlim_cur = 0;
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "over an old one" : "where there is none");
    if (old) harness::MakeFile(file, kOld);
    const ino_t old_inode = old ? InodeOf(file) : 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    const Error rc = WriteReport(l);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(rc, kErrorDiskFull);
    if (old) {
      EXPECT_EQ(harness::Snapshot(drive_ / "WORK"), std::vector<std::string>{kName});
      EXPECT_EQ(harness::ReadFile(file), kOld);
      EXPECT_EQ(InodeOf(file), old_inode);
    } else {
      EXPECT_EQ(harness::Snapshot(drive_ / "WORK"), std::vector<std::string>{});
    }
  }
  ASSERT_EQ(sigaction(SIGXFSZ, &before_action, nullptr), 0);
}

// A run that ends between DosOpen and DosClose, by DosExit or by the
// break, leaves no temporary file and the old error file as it was.
TEST_F(RealLayer, TheErrorFileNotClosedIsRemovedWhenTheRunEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this drive
  LinuxServices& l = StartIn("WORK");
  const std::string file = drive_ / "WORK/ERRORINF.$$$";
  harness::MakeFile(file, kOld);
  const struct {
    const char* name;
    bool by_break;
    int code;
  } table[] = {{"exit", false, 5}, {"break", true, 3}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(
        {
          std::uint16_t h = 0;
          if (l.DosOpen(kName, &h) || l.DosWrite(h, "0001", 4)) std::_Exit(99);
          if (row.by_break) {
            l.DosSetSigHandler(nullptr);
            raise(SIGINT);
          }
          l.DosExit(static_cast<std::uint8_t>(row.code));
        },
        ::testing::ExitedWithCode(row.code), "");
    EXPECT_EQ(harness::Snapshot(drive_ / "WORK"), std::vector<std::string>{kName});
    EXPECT_EQ(harness::ReadFile(file), kOld);
  }
}

}  // namespace
}  // namespace os2::layer_test
