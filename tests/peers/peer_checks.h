// What both editions must do with attributes that a peer set, and what the
// peer must read back from the DOS edition's records. Each check makes its
// own drive through the peer and reports through gtest.
#pragma once

#include "peer.h"

namespace peers {

// The DOS edition deletes hidden, system and read-only files (each with its
// "Deleting File" line in turbo mode), removes a hidden directory on the
// second visit of its parent, and keeps the start's hidden and system
// subdirectories as the peer marked them.
void CheckDosPurgesMarkedEntries(Peer& peer);

// With -c the DOS edition sets the start's hidden and system
// subdirectories to archive alone: the peer no longer shows H or S there.
void CheckDosResetIsReadByThePeer(Peer& peer);

// The OS/2 edition stops with code 6 at a file the peer marked hidden,
// system or read-only, and leaves its attributes as they were.
void CheckOs2StopsAtAMarkedFile(Peer& peer);

// The OS/2 edition removes a hidden directory, never enters a system
// directory (which stays, with its parent) and completes.
void CheckOs2PassesOverASystemDirectory(Peer& peer);

}  // namespace peers
