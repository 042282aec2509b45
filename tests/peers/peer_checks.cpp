/*
 * Runs each edition as a separate process over a tree in which the peer has marked some entries,
 * then compares exit code, output, the tree left behind and mostly the attributes the peer shows
 * afterwards. Every check keeps one order: drive, tree, marks, run, comparison. Both editions
 * start in WORK below the drive root, which the DOS edition prints as C:\WORK and the OS/2 edition
 * as \WORK.
 */
#include "peer_checks.h"

#include <gtest/gtest.h>

#include <cctype>

#include "harness/run.h"
#include "harness/tree.h"
#include "tests/dos/banner.h"
#include "tests/os2/banner.h"

namespace peers {
namespace {

using harness::CrLf;
using harness::Describe;
using harness::RunProgram;
using harness::Snapshot;
using Lines = std::vector<std::string>;

// Compared with the end of the output where the walk before it is not matched as a whole.
const std::string kCompleted = CrLf({"", "** Processing Completed **"});

// An edition started in root/WORK with the drive root at `root`.
harness::RunSpec Job(const char* program, const std::string& root, const Lines& args) {
  harness::RunSpec s;
  s.program = program;
  s.args = args;
  s.cwd = root + "/WORK";
  s.env = {{"PURGDIR_ROOT", root}};
  s.in = harness::Source::DevNull;
  s.timeout = std::chrono::milliseconds(60000);
  return s;
}

// A verbose DOS run in turbo mode with -n: the walk's lines between the
// start and the completion.
std::string DosTurboRun(const Lines& walk) {
  Lines l = {"You can turn Turbo mode OFF for more Verbose output...", "TURBO mode ON!",
             "Starting Directory:C:\\WORK", ""};
  l.insert(l.end(), walk.begin(), walk.end());
  l.insert(l.end(), {"", "** Processing Completed **"});
  return dos::kHead + CrLf(l);
}

// The letter must be upper case, as Shown reports it: 'h' would not be found in "HD".
bool Shows(Peer& peer, const std::string& path, char letter) {
  return peer.Shown(path).find(letter) != std::string::npos;
}

}  // namespace

void CheckDosPurgesMarkedEntries(Peer& peer) {
  std::string root = peer.NewDrive();
  std::string work = root + "/WORK";
  harness::MakeTree(work, {"A/H", "A/S", "A/R", "A/P=plain", "A/D/F", "KEEP/K", "SYS/G"});
  // P and F get no mark. KEEP and SYS lie directly in the start, the others below A.
  peer.Set({{work + "/A/H", "h"},
            {work + "/A/S", "s"},
            {work + "/A/R", "r"},
            {work + "/A/D", "h"},
            {work + "/KEEP", "h"},
            {work + "/SYS", "s"}});
  // The wildcard delete takes P alone; the per-file loop meets what the peer
  // marked, the hidden directory D included, in the host's order. D stays
  // (a directory is not deleted), so A is removed on its second visit.
  Lines walk = {"Searching Directory:C:\\WORK\\A"};
  // The order has to be read before the run, which removes A. If the host lists R, P, D, H, S, the
  // expected lines are R, D, H, S.
  for (const auto& name : harness::ListOrder(work + "/A"))
    if (name != "P") walk.push_back("Deleting File      :C:\\WORK\\A\\" + name);
  // D still fills A at the first removal, so A is searched again, D is emptied and removed, and
  // only then does A go. The unmarked F in D gets no line of its own.
  walk.insert(walk.end(),
              {"Removing Directory :C:\\WORK\\A", "Searching Directory:C:\\WORK\\A",
               "Searching Directory:C:\\WORK\\A\\D", "Removing Directory :C:\\WORK\\A\\D",
               "Turbo for nothing!", "Removing Directory :C:\\WORK\\A"});
  auto r = RunProgram(Job(PURGDIR_DOS, root, {"-n", "-v", "-t+", "-c-"}));
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, DosTurboRun(walk));
  EXPECT_EQ(Snapshot(work), (Lines{"KEEP/", "KEEP/K", "SYS/", "SYS/G"}));
  // Without -c the start's own entries are not touched.
  EXPECT_TRUE(Shows(peer, work + "/KEEP", 'H'));
  EXPECT_TRUE(Shows(peer, work + "/SYS", 'S'));
}

void CheckDosResetIsReadByThePeer(Peer& peer) {
  std::string root = peer.NewDrive();
  std::string work = root + "/WORK";
  harness::MakeTree(work, {"KEEP/K", "SYS/G", "OWN=x"});
  peer.Set({{work + "/KEEP", "h"}, {work + "/SYS", "s"}});
  // The marks are asserted first: had Set done nothing, the missing H and S at the end would prove
  // nothing.
  ASSERT_TRUE(Shows(peer, work + "/KEEP", 'H')) << peer.Shown(work + "/KEEP");
  ASSERT_TRUE(Shows(peer, work + "/SYS", 'S')) << peer.Shown(work + "/SYS");
  Lines walk;
  // KEEP and SYS get a "Deleting File" line although they stay. The unmarked OWN goes without one.
  for (const auto& name : harness::ListOrder(work))
    if (name != "OWN") walk.push_back("Deleting File      :C:\\WORK\\" + name);
  auto r = RunProgram(Job(PURGDIR_DOS, root, {"-n", "-v", "-t+", "-c"}));
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(r.out, DosTurboRun(walk));
  EXPECT_EQ(Snapshot(work), (Lines{"KEEP/", "KEEP/K", "SYS/", "SYS/G"}));
  for (const char* name : {"KEEP", "SYS"}) {
    std::string shown = peer.Shown(work + "/" + name);
    // One of the three letters is enough to fail: "D" passes, "HD" does not.
    EXPECT_EQ(shown.find_first_of("HSR"), std::string::npos) << name << ": " << shown;
  }
}

void CheckOs2StopsAtAMarkedFile(Peer& peer) {
  // Each letter gets a drive of its own, so that each attribute is shown to stop the run by
  // itself.
  for (const char* letter : {"h", "s", "r"}) {
    std::string root = peer.NewDrive();
    harness::MakeTree(root, {"WORK/B/A/F0", "WORK/B/H"});
    peer.Set({{root + "/WORK/B/H", letter}});
    auto r = RunProgram(Job(PURGDIR_OS2, root, {"-nv"}));
    EXPECT_EQ(r.exit_code, 6) << letter << " " << Describe(r);
    // The line for H is printed before its deletion fails, so H appears here and is still in the
    // snapshot. The text is compared exactly, the spelling "attibute" included.
    EXPECT_EQ(r.out,
              os2::expected::kBanner +
                  CrLf({"Starting Directory:\\WORK", "", "Searching Directory:\\WORK\\B",
                        "Searching Directory:\\WORK\\B\\A", "Deleting File      :\\WORK\\B\\A\\F0",
                        "Removing Directory :\\WORK\\B\\A", "Deleting File      :\\WORK\\B\\H", "",
                        "** Error: SYSTEM or HIDDEN files exist **",
                        "          Please set their attibute to NORMAL before to proceed"}))
        << letter;
    EXPECT_EQ(Snapshot(root + "/WORK"), (Lines{"B/", "B/H"})) << letter;
    // This edition changes no attributes.
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    // Set takes the letter in lower case and Shown returns it in upper case, hence 'H' for a mark
    // "h".
    EXPECT_TRUE(Shows(peer, root + "/WORK/B/H", upper)) << letter;
  }
}

void CheckOs2PassesOverASystemDirectory(Peer& peer) {
  std::string root = peer.NewDrive();
  std::string work = root + "/WORK";
  harness::MakeTree(work, {"HD/F2", "P/F", "P/SYS/G"});
  peer.Set({{work + "/HD", "h"}, {work + "/P/SYS", "s"}});
  auto r = RunProgram(Job(PURGDIR_OS2, root, {"-nv"}));
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
  // Only the start, two fragments and the end are compared, so it does not matter whether HD or P
  // is visited first.
  const std::string start = os2::expected::kBanner + CrLf({"Starting Directory:\\WORK", ""});
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  EXPECT_NE(r.out.find(CrLf({"Searching Directory:\\WORK\\HD", "Deleting File      :\\WORK\\HD\\F2",
                             "Removing Directory :\\WORK\\HD"})),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(CrLf({"Searching Directory:\\WORK\\P", "Deleting File      :\\WORK\\P\\F"})),
            std::string::npos)
      << r.out;
  // No line of any kind may name SYS, neither a search nor a removal.
  EXPECT_EQ(r.out.find("\\WORK\\P\\SYS"), std::string::npos) << r.out;
  // The size is tested first: on shorter output the unsigned subtraction would wrap and compare
  // would throw instead of failing the expectation.
  EXPECT_TRUE(r.out.size() >= kCompleted.size() &&
              r.out.compare(r.out.size() - kCompleted.size(), kCompleted.size(), kCompleted) == 0)
      << r.out;
  // HD is gone with its file. P has lost F but still holds SYS, so it stays.
  EXPECT_EQ(Snapshot(work), (Lines{"P/", "P/SYS/", "P/SYS/G"}));
  EXPECT_TRUE(Shows(peer, work + "/P/SYS", 'S'));
}

}  // namespace peers
