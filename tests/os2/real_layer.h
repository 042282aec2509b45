// The fixture of the OS/2 layer's tests: the real layer on a drive in a
// temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness/tree.h"
#include "os2/services/linux_services.h"

namespace os2::layer_test {

inline const std::vector<std::string> kArgv = {"purgdir-os2"};

inline constexpr const char* kNoXattrs =
    "needs user extended attributes (user.DOSATTRIB), which this file system does not keep";

// The environment of a run whose drive is `root`.
inline std::vector<std::string> DriveAt(const std::string& root) {
  return {"PURGDIR_ROOT=" + root};
}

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

}  // namespace os2::layer_test
