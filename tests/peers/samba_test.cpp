// Both editions against the records a real smbd writes for
// `smbclient setmode`, and smbclient against the records the DOS edition
// writes. One server for the whole binary; each test has drives of its own
// in the share.
#include <gtest/gtest.h>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "peer_checks.h"
#include "samba_peer.h"

namespace peers {
namespace {

class SambaServer : public testing::Environment {
 public:
  void SetUp() override {
    peer_ = std::make_unique<SambaPeer>();
    why_not_ = peer_->Start();
  }
  void TearDown() override { peer_.reset(); }  // stops smbd, removes its files

  bool ready() const { return why_not_.empty(); }
  SambaPeer& peer() { return *peer_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::unique_ptr<SambaPeer> peer_;
  std::string why_not_;
};

SambaServer* const server =
    static_cast<SambaServer*>(testing::AddGlobalTestEnvironment(new SambaServer));

class Samba : public testing::Test {
 protected:
  void SetUp() override {
    if (server->ready()) return;
    harness::SkipUnlessRequired(harness::HostNeed::kPeers,
                                "Samba cannot start here: " + server->why_not());
  }
  SambaPeer& peer() { return server->peer(); }
};

// What the checks rest on: smbd writes its binary record (byte 0 zero,
// version 5 at offset 2, the attributes at offset 12), not text.
TEST_F(Samba, WritesBinaryVersionFiveRecords) {
  std::string drive = peer().NewDrive();
  harness::MakeFile(drive + "/F");
  peer().Set({{drive + "/F", "hs"}});
  std::string record = harness::GetDosAttrib(drive + "/F");
  ASSERT_GE(record.size(), 16u);
  EXPECT_EQ(record[0], '\0');
  EXPECT_EQ(record[2], '\5');
  EXPECT_EQ(record[3], '\0');
  EXPECT_EQ(record[12], '\6');
  EXPECT_EQ(peer().Shown(drive + "/F"), "HS");
}

TEST_F(Samba, DosEditionPurgesWhatSambaMarked) { CheckDosPurgesMarkedEntries(peer()); }

TEST_F(Samba, SambaReadsTheDosEditionsReset) { CheckDosResetIsReadByThePeer(peer()); }

TEST_F(Samba, Os2EditionStopsAtAFileSambaMarked) { CheckOs2StopsAtAMarkedFile(peer()); }

TEST_F(Samba, Os2EditionPassesOverADirectorySambaMarkedSystem) {
  CheckOs2PassesOverASystemDirectory(peer());
}

}  // namespace
}  // namespace peers
