// The entry operations of the real layer: delete, attributes, open, create and close.
#include "dos/services/entry_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dos/services/directory_chain.h"
#include "harness/host_needs.h"
#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

TEST_F(LinuxLayer, DeleteRefusesReadOnlyAndDirectoriesUntilAttributesAreSet) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"R", "RR", "D/", "H"});
  harness::Chmod(w + "/R", 0444);
  harness::SetDosAttrib(w + "/RR", "0x21");
  harness::SetDosAttrib(w + "/H", "0x02");
  auto& l = Start();
  EXPECT_EQ(l.DeleteFile("R"), kAccessDenied);
  EXPECT_EQ(l.DeleteFile("RR"), kAccessDenied);
  EXPECT_EQ(l.DeleteFile("D"), kAccessDenied);
  EXPECT_EQ(l.DeleteFile("NONE"), kFileNotFound);
  int h = -1;
  EXPECT_EQ(l.Open("R", h), kAccessDenied);
  EXPECT_EQ(l.Open("RR", h), kAccessDenied);
  EXPECT_EQ(l.Create("R", h), kAccessDenied);
  EXPECT_EQ(l.SetAttributes("R", kArchive), 0);
  EXPECT_EQ(harness::GetDosAttrib(w + "/R"), "0x20");
  struct stat st;
  ASSERT_EQ(::stat((w + "/R").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(l.SetAttributes("RR", kArchive), 0);
  EXPECT_EQ(l.SetAttributes("D", kArchive), 0);
  EXPECT_EQ(l.DeleteFile("R"), 0);
  EXPECT_EQ(l.DeleteFile("RR"), 0);
  EXPECT_EQ(l.DeleteFile("H"), 0);  // hidden alone does not stop a delete
  EXPECT_EQ(l.DeleteFile("D"), kAccessDenied);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{"D/"});
}

// A directory's mode is no attribute: a directory without write bits is
// not read-only, and setting its attributes writes the record alone.
TEST_F(LinuxLayer, ADirectorysModeIsNoAttributeAndSettingAttributesLeavesIt) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"RO/", "RW/"});
  harness::Chmod(w + "/RO", 0555);
  harness::Chmod(w + "/RW", 0755);
  auto& l = Start();
  const auto listed = List(kDirectory);
  EXPECT_NE(std::find(listed.begin(), listed.end(), std::pair<std::string, int>{"RO", 0x10}),
            listed.end());
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  EXPECT_EQ(l.SetAttributes("RO", kArchive), kOk);
  EXPECT_EQ(l.SetAttributes("RW", kReadOnly), kOk);
  EXPECT_EQ(harness::GetDosAttrib(w + "/RO"), "0x20");
  EXPECT_EQ(harness::GetDosAttrib(w + "/RW"), "0x01");
  struct stat st;
  ASSERT_EQ(::stat((w + "/RO").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  ASSERT_EQ(::stat((w + "/RW").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A delete right after a search listed the entry trusts what the search
// read, but only a search kind that reads the read-only bit.
TEST_F(LinuxLayer, ADeleteRightAfterASearchTrustsOnlyWhatTheSearchRead) {
  const std::string w = tmp_ / "WORK";
  const struct {
    SearchDetail detail;
    const char* name;
  } table[] = {
      {SearchDetail::Full, "Full"},
      {SearchDetail::Attributes, "Attributes"},
      {SearchDetail::Sizes, "Sizes"},  // its attribute byte has no read-only bit
  };
  auto& l = Start();
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    harness::MakeTree(w, {"R", "F"});
    harness::Chmod(w + "/R", 0444);
    for (const char* wanted : {"R", "F"}) {
      SearchRecord r;
      Error e = l.FindFirst("*.*", 0x00, row.detail, r);
      while (!e && std::string(r.name) != wanted) e = l.FindNext(r);
      ASSERT_EQ(e, kOk) << wanted;
      EXPECT_EQ(l.DeleteFile(wanted), std::string(wanted) == "R" ? kAccessDenied : kOk) << wanted;
    }
    EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{"R"});
    harness::Chmod(w + "/R", 0644);
    ASSERT_EQ(l.DeleteFile("R"), kOk);
  }
}

TEST(EntryOps, TheStandardHandlesAreNotTheProgramsToClose) {
  DirectoryChain chain;
  NameAttributes names;
  EntryOps ops(chain, names);
  for (int handle : {0, 1, 2}) EXPECT_EQ(ops.Close(handle), kInvalidHandle) << handle;
  EXPECT_NE(::fcntl(1, F_GETFD), -1);  // still open
  const int spare = ::dup(1);
  ASSERT_GT(spare, 2);
  EXPECT_EQ(ops.Close(spare), kOk);
  EXPECT_EQ(ops.Close(spare), kInvalidHandle);  // EBADF
}

}  // namespace
}  // namespace dos
