// How a DOS run ends once the walk is over, byte for byte: a run that left
// in place something it was asked to remove, because an operation failed,
// stops with that failure's runtime error after the walk; a run where only
// what a rule keeps is left still completes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../dos/banner.h"
#include "faults.h"
#include "harness/host_needs.h"
#include "scene.h"

namespace hostile {
namespace {

// Whether `path` lies inside the test's own temporary directory `base`
// (made by mkdtemp under $TMPDIR or /tmp as purgdir-test-*).
bool InsideTestDirectory(const std::string& base, const std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string tmp_root = std::string(tmp && *tmp ? tmp : "/tmp") + "/purgdir-test-";
  const bool base_ok = base.rfind(tmp_root, 0) == 0 || base.rfind("/tmp/purgdir-test-", 0) == 0;
  return base_ok && path.size() > base.size() + 1 && path.rfind(base + "/", 0) == 0 &&
         path.find("/../") == std::string::npos;
}

// The immutable flag of one file of the test's tree, as chattr +i sets it,
// taken away again however the test ends (before the temporary directory
// goes: declare it after the Scene).
class ImmutableFile {
 public:
  ImmutableFile(const Scene& s, const std::string& path) : path_(path) {
    if (!InsideTestDirectory(s.base(), path)) {
      why_ = "refusing to change flags outside the test's directory: " + path;
      return;
    }
    why_ = Flag(true);
    set_ = why_.empty();
  }
  ~ImmutableFile() {
    if (set_) Flag(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  // Why the flag could not be set; "" when it is.
  const std::string& why() const { return why_; }

 private:
  std::string Flag(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path_;
    int flags = 0;
    std::string why;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      why = "this file system keeps no file flags";
    } else {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
        why = "the immutable flag needs root and a file system that has it";
    }
    ::close(fd);
    return why;
  }

  std::string path_;
  std::string why_;
  bool set_ = false;
};

std::string DosRunOutput(const std::vector<std::string>& lines, const std::string& ending) {
  return dos::kHead + harness::CrLf(lines) + ending;
}

// The walk deletes what it can, visits the directory that holds the
// immutable file twice, leaves it, and the run stops with the refused
// delete (access denied, 5).
TEST(DosEnding, AnImmutableFileStopsTheRunAfterTheWalk) {
  Scene s;
  harness::MakeTree(s.work(), {"A/LOCKED=x", "A/B/f", "OWN=own"});
  ImmutableFile locked(s, s.work() + "/A/LOCKED");
  if (!locked.why().empty())
    return harness::SkipUnlessRequired(harness::HostNeed::kImmutable, "chattr +i: " + locked.why());
  harness::RunResult r = s.Run(kDos, {"-n", "-v", "-t-"});
  EXPECT_EQ(r.exit_code, 5) << harness::Describe(r);
  EXPECT_EQ(
      r.out,
      DosRunOutput({"Starting Directory:C:\\WORK", "", "Searching Directory:C:\\WORK\\A",
                    "Searching Directory:C:\\WORK\\A\\B", "Deleting File      :C:\\WORK\\A\\B\\f",
                    "Removing Directory :C:\\WORK\\A\\B", "Deleting File      :C:\\WORK\\A\\LOCKED",
                    "Removing Directory :C:\\WORK\\A", "Searching Directory:C:\\WORK\\A",
                    "Deleting File      :C:\\WORK\\A\\LOCKED", "Removing Directory :C:\\WORK\\A"},
                   DosLeftBehind(5)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Left(s), (std::vector<std::string>{"A/", "A/LOCKED", "OWN"}));
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

// A directory whose removal the host refuses with an I/O error: visited
// twice, left, and the run stops with that error (general failure, 162).
// The start's own file stays by a rule and is no failure.
TEST(DosEnding, AFailedRemovalStopsTheRunAfterTheWalk) {
  Scene s;
  harness::MakeTree(s.work(), {"A/", "OWN=own"});
  harness::RunResult r =
      s.Run(kDos, {"-n", "-v", "-t-"}, {{faults::kRmdirErrno, "EIO"}, {faults::kRmdirName, "A"}});
  ASSERT_NE(s.FaultLog().find("rmdir EIO"), std::string::npos) << s.FaultLog();
  EXPECT_EQ(r.exit_code, 162) << harness::Describe(r);
  EXPECT_EQ(r.out,
            DosRunOutput({"Starting Directory:C:\\WORK", "", "Searching Directory:C:\\WORK\\A",
                          "Removing Directory :C:\\WORK\\A", "Searching Directory:C:\\WORK\\A",
                          "Removing Directory :C:\\WORK\\A"},
                         DosLeftBehind(162)));
  EXPECT_EQ(Left(s), (std::vector<std::string>{"A/", "OWN"}));
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

// Only what a rule keeps is left: dot names at any depth, names holding
// '\' or ':', the hidden and system subdirectories of the start (where the
// file system keeps their record), every directory above these, and the
// start's own files without -c. The run completes, with or without -c.
TEST(DosEnding, OnlyWhatARuleKeepsIsLeftAndTheRunCompletes) {
  for (const bool with_c : {false, true}) {
    SCOPED_TRACE(with_c ? "-c" : "without -c");
    Scene s;
    harness::MakeTree(s.work(), {"A/.keep", "A/B/.cache/x", "A/B/plain", "C/c:d", "D/x\\y/in",
                                 "E/F", "E/G/", ".profile", "OWN=own"});
    const bool records = harness::SupportsUserXattr(s.base());
    if (!records)
      harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs,
                                  "the hidden and system subdirectories HID and SYS need user "
                                  "extended attributes for their records");
    if (records) {
      harness::MakeTree(s.work(), {"HID/F", "SYS/G/"});
      harness::SetDosAttrib(s.work() + "/HID", "0x12");
      harness::SetDosAttrib(s.work() + "/SYS", "0x14");
    }
    harness::RunResult r =
        s.Run(kDos, with_c ? std::vector<std::string>{"-n", "-c"} : std::vector<std::string>{"-n"});
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
    EXPECT_EQ(r.out, dos::kHead + kCompleted);
    std::vector<std::string> left = {".profile",    "A/",           "A/.keep",  "A/B/",
                                     "A/B/.cache/", "A/B/.cache/x", "C/",       "C/c:d",
                                     "D/",          "D/x\\y/",      "D/x\\y/in"};
    if (records) left.insert(left.end(), {"HID/", "HID/F", "SYS/", "SYS/G/"});
    if (!with_c) left.push_back("OWN");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Left(s), left);
    EXPECT_EQ(s.Outside(), Scene::Canaries());
  }
}

}  // namespace
}  // namespace hostile
