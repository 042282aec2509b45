// Samba as a peer: a real smbd of its own on 127.0.0.1 at a free port,
// with one guest share that keeps DOS attributes in user.DOSATTRIB, and
// smbclient to set and show them. Every file of the server (its
// configuration, private, state, cache, lock, pid and log directories, the
// share) lies in one temporary directory.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "harness/tree.h"
#include "peer.h"

namespace peers {

class SambaPeer : public Peer {
 public:
  SambaPeer();
  ~SambaPeer() override;  // stops the server

  // Starts smbd; "" once it accepts connections, else why it cannot start
  // (for the tests' skip message).
  std::string Start();
  void Stop();

  std::string NewDrive() override;
  void Set(const std::vector<Mark>& marks) override;
  std::string Shown(const std::string& path) override;

  // Runs smbclient on the share with these commands; its output. A command
  // that fails is a broken fixture (FixtureError).
  std::string Client(const std::string& commands) const;

 private:
  std::string Spawn(const std::string& smbd);  // "" once the port accepts
  std::string ShareName(const std::string& path) const;

  std::unique_ptr<harness::TempDir> tmp_;
  std::string share_;
  std::string conf_;
  std::string log_;
  std::string smbclient_;
  int port_ = 0;
  pid_t pid_ = -1;
  int drives_ = 0;
};

}  // namespace peers
