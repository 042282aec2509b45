// The resolution of the program's paths to a directory and a last name, on a
// real tree: what each path reaches, why the others lead nowhere, and that
// no descriptor stays open whichever step fails.
#include "dos/services/path_resolver.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness/tree.h"

namespace dos {
namespace {

TEST(ResolvedPath, ReachesTheHoldingDirectoryOrSaysWhyNot) {
  harness::TempDir tmp;
  harness::MakeTree(tmp.path(), {"F", "A/F", "A/B/F", "A/c:d/F", "L->A", "M->A/B"});
  const int root = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int current = ::open((tmp / "A").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  ASSERT_GE(current, 0);
  const struct {
    const char* path;
    bool follow;
    Error error;
    const char* reaches;  // the host entry below tmp, for kOk
    bool in_current;
  } table[] = {
      {"B", false, kOk, "A/B", true},
      {".\\B\\F", false, kOk, "A/B/F", false},
      {"B/F", false, kOk, "A/B/F", false},
      {"C:\\A\\B\\F", false, kOk, "A/B/F", false},
      {"c:/A//B/F", false, kOk, "A/B/F", false},
      {"\\F", false, kOk, "F", false},
      {"C:F", false, kOk, "A/F", true},  // relative to the current directory, as on DOS
      {"\\L\\B", true, kOk, "A/B", false},
      {"\\L\\B", false, kPathNotFound, nullptr, false},  // a link to a directory, not followed
      {"D:\\F", false, kInvalidDrive, nullptr, false},
      {"x:y\\F", false, kInvalidDrive, nullptr, false},
      {"", false, kPathNotFound, nullptr, false},
      {"C:", false, kPathNotFound, nullptr, false},
      {"\\", false, kPathNotFound, nullptr, false},
      // ".." that stays on the drive goes up; one above the root leads nowhere.
      {"B\\..\\B", false, kOk, "A/B", true},
      {"..\\F", false, kOk, "F", false},
      {"B\\..\\..\\F", false, kOk, "F", false},
      {".\\..\\A\\.\\B\\F", false, kOk, "A/B/F", false},
      {"C:\\A\\..\\F", false, kOk, "F", false},
      {"\\M\\..\\F", true, kOk, "F", false},  // by name, not to the target's parent
      {"\\..\\F", false, kPathNotFound, nullptr, false},
      {"..\\..\\F", false, kPathNotFound, nullptr, false},
      {"C:\\A\\..\\..\\F", false, kPathNotFound, nullptr, false},
      {"B\\.", false, kPathNotFound, nullptr, false},
      {"B\\..", false, kPathNotFound, nullptr, false},
      {"B\\a:b", false, kPathNotFound, nullptr, false},
      {"c:d\\F", false, kPathNotFound, nullptr, false},
      {"NONE\\F", false, kPathNotFound, nullptr, false},
      {"B\\F\\G", false, kPathNotFound, nullptr, false},  // a file on the way
  };
  const int before = harness::OpenDescriptorCount();
  for (const auto& row : table) {
    SCOPED_TRACE(row.path);
    ResolvedPath at(root, current, row.path, row.follow);
    EXPECT_EQ(at.error(), row.error);
    if (row.error != kOk) continue;
    EXPECT_EQ(at.InCurrentDirectory(), row.in_current);
    struct stat got, want;
    ASSERT_EQ(::fstatat(at.dir(), at.leaf(), &got, AT_SYMLINK_NOFOLLOW), 0) << at.leaf();
    ASSERT_EQ(::lstat((tmp / row.reaches).c_str(), &want), 0);
    EXPECT_EQ(got.st_ino, want.st_ino);
  }
  EXPECT_EQ(harness::OpenDescriptorCount(), before);
  ::close(current);
  ::close(root);
}

}  // namespace
}  // namespace dos
