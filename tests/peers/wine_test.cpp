// Both editions against the records Wine writes for `attrib`, and Wine's
// attrib against the records the DOS edition writes. One prefix for the
// whole binary (its first start takes seconds); each test has drives of
// its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "peer_checks.h"
#include "wine_peer.h"

namespace peers {
namespace {

class WinePrefix : public testing::Environment {
 public:
  void SetUp() override {
    peer_ = std::make_unique<WinePeer>();
    why_not_ = peer_->Start();
  }
  void TearDown() override { peer_.reset(); }  // ends its server, removes the prefix

  bool ready() const { return why_not_.empty(); }
  WinePeer& peer() { return *peer_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::unique_ptr<WinePeer> peer_;
  std::string why_not_;
};

WinePrefix* const prefix =
    static_cast<WinePrefix*>(testing::AddGlobalTestEnvironment(new WinePrefix));

class Wine : public testing::Test {
 protected:
  void SetUp() override {
    if (prefix->ready()) return;
    harness::SkipUnlessRequired(harness::HostNeed::kPeers,
                                "Wine cannot run here: " + prefix->why_not());
  }
  WinePeer& peer() { return prefix->peer(); }
};

// What the checks rest on: Wine keeps hidden and system as a text record
// ("0x6", no NUL) and read-only as the mode without write bits.
TEST_F(Wine, WritesTextRecordsAndTakesWriteBitsAway) {
  std::string drive = peer().NewDrive();
  harness::MakeTree(drive, {"HS", "R"});
  peer().Set({{drive + "/HS", "hs"}, {drive + "/R", "r"}});
  EXPECT_EQ(harness::GetDosAttrib(drive + "/HS"), "0x6");
  struct stat st;
  ASSERT_EQ(stat((drive + "/R").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(harness::GetDosAttrib(drive + "/R"), "");
}

TEST_F(Wine, DosEditionPurgesWhatWineMarked) { CheckDosPurgesMarkedEntries(peer()); }

TEST_F(Wine, WineReadsTheDosEditionsReset) { CheckDosResetIsReadByThePeer(peer()); }

TEST_F(Wine, Os2EditionStopsAtAFileWineMarked) { CheckOs2StopsAtAMarkedFile(peer()); }

TEST_F(Wine, Os2EditionPassesOverADirectoryWineMarkedSystem) {
  CheckOs2PassesOverASystemDirectory(peer());
}

}  // namespace
}  // namespace peers
