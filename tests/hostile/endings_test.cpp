// However a run ends, it first gives back what it changed for its own work,
// then ends the way that ending says: SIGTERM, SIGHUP and SIGQUIT end the
// process by that signal; Ctrl+C ends DOS with 255 (its buffered output
// written), OS/2 with "^C" on standard error and 3; a closed standard output
// is a failed write. Given back are every directory mode lent for the walk
// (the tree has a 0555 start and 0000 and 0500 directories, so that a run as
// the ordinary user must lend), the terminal's modes at the question, and an
// unfinished temporary file (a configuration or error file being written).
//
// Each case runs as root and as the ordinary user, at the question and
// during the walk. "During the walk" is no matter of timing: the fault
// library has the process signal itself at its Kth removal (or at the
// rename that would finish a file), or the output is a pipe kept full.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../dos/banner.h"
#include "busy_tree.h"
#include "faults.h"

namespace hostile {
namespace {

using Modes = std::map<std::string, unsigned>;

// The tree below root/WORK: directories the user may not read or write
// (0000, 0500), one below another, a dot directory that keeps C in place,
// and the start itself 0555. Everything that goes lies in a directory that
// the walk must lend a mode to (A/E too lies in A), so whichever removal an
// ending comes at, some mode is lent then.
void MakeLentTree(const Scene& s) {
  std::vector<std::string> lines = {"A/f1=data", "A/B/g=data", "A/B/H/h=data", "C/c=data",
                                    "C/.keep/k", "C/D/d=data", "own=data"};
  for (int i = 0; i < 30; ++i) lines.push_back("A/E/e" + std::to_string(i) + "=data");
  harness::MakeTree(s.work(), lines);
  for (const auto& [rel, mode] : std::vector<std::pair<std::string, unsigned>>{
           {"A/B/H", 0}, {"A/B", 0500}, {"A", 0}, {"C/D", 0}, {"C", 0500}, {".", 0555}})
    harness::Chmod(rel == "." ? s.work() : s.work() + "/" + rel, mode);
}

// Every directory still there has the mode it had before the run; nothing
// is there that was not there before (no temporary file, no error file).
void ExpectGivenBack(const Scene& s, const Modes& modes_before,
                     const std::vector<std::string>& entries_before) {
  ExpectModesGivenBack(s.work(), modes_before);
  for (const std::string& e : Left(s))
    EXPECT_TRUE(std::binary_search(entries_before.begin(), entries_before.end(), e))
        << "left by the run: " << e;
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

struct Who {
  const char* name;
  bool as_user;
};
const Who kWho[] = {{"root", false}, {"the ordinary user", true}};

const char* Name(int sig) { return sigabbrev_np(sig); }

class Ending : public testing::TestWithParam<Edition> {
 protected:
  bool Dos() const { return std::string(GetParam().name) == "Dos"; }

  // Each as-user case needs root to switch; the root case always runs.
  static bool Skip(const Who& who) { return who.as_user && !harness::CanSwitchUser(); }

  // A job for `who`, ending within a bound: an ending that hangs fails.
  static harness::RunSpec Job(const Who& who) {
    harness::RunSpec job;
    job.as_user = who.as_user;
    job.timeout = std::chrono::milliseconds(20000);
    return job;
  }

  // The status that Ctrl+C ends with.
  void ExpectBreakEnding(const harness::RunResult& r) const {
    if (Dos()) {
      EXPECT_EQ(harness::Describe(r), "exit 255") << r.err;
    } else {
      EXPECT_EQ(harness::Describe(r), "exit 3");
      EXPECT_TRUE(EndsWith(r.err, "^C")) << r.err;
    }
  }
};

// SIGTERM, SIGHUP and SIGQUIT at the Kth removal, with one thread and with
// eight: the process dies by that signal with every mode given back.
TEST_P(Ending, AFatalSignalDuringTheWalk) {
  for (const Who& who : kWho) {
    if (Skip(who)) continue;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
      for (const char* threads : {"1", "8"}) {
        for (int k : {1, 4, 30, 38}) {
          SCOPED_TRACE(std::string(who.name) + ", SIG" + Name(sig) +
                       ", PURGDIR_THREADS=" + threads + ", at removal " + std::to_string(k));
          Scene s;
          MakeLentTree(s);
          const Modes modes = DirectoryModes(s.work());
          const std::vector<std::string> entries = Left(s);
          harness::RunSpec job = Job(who);
          job.env[harness::kThreadsVariable] = threads;
          const harness::RunResult r =
              s.Run(GetParam(), {"-n", "-v"},
                    {{faults::kSignal, Name(sig)}, {faults::kSignalAt, std::to_string(k)}}, job);
          ASSERT_NE(s.FaultLog().find("signal"), std::string::npos) << "no removal " << k;
          EXPECT_EQ(harness::Describe(r), "signal " + std::to_string(sig)) << r.err;
          ExpectGivenBack(s, modes, entries);
        }
      }
    }
  }
}

// Ctrl+C at the Kth removal: the break's own ending; what was written is the
// start of what the whole run writes, and (DOS) the buffer was written out.
TEST_P(Ending, CtrlCDuringTheWalk) {
  for (const Who& who : kWho) {
    if (Skip(who)) continue;
    std::string whole;
    {
      Scene s;
      MakeLentTree(s);
      harness::RunSpec job = Job(who);
      job.env[harness::kThreadsVariable] = "1";
      whole = s.Run(GetParam(), {"-n", "-v"}, {}, job).out;
    }
    for (const char* threads : {"1", "8"}) {
      for (int k : {1, 4, 30, 38}) {
        SCOPED_TRACE(std::string(who.name) + ", PURGDIR_THREADS=" + threads + ", at removal " +
                     std::to_string(k));
        Scene s;
        MakeLentTree(s);
        const Modes modes = DirectoryModes(s.work());
        const std::vector<std::string> entries = Left(s);
        harness::RunSpec job = Job(who);
        job.env[harness::kThreadsVariable] = threads;
        const harness::RunResult r =
            s.Run(GetParam(), {"-n", "-v"},
                  {{faults::kSignal, "INT"}, {faults::kSignalAt, std::to_string(k)}}, job);
        ASSERT_NE(s.FaultLog().find("signal"), std::string::npos) << "no removal " << k;
        ExpectBreakEnding(r);
        EXPECT_EQ(whole.compare(0, r.out.size(), r.out), 0) << r.out;
        if (Dos()) {
          EXPECT_EQ(r.out.compare(0, dos::kHead.size(), dos::kHead), 0) << r.out;
        }
        // One thread writes every line before the removal it tells of: all
        // of them are out, none cut where the DOS buffer ended.
        if (std::string(threads) == "1") {
          EXPECT_TRUE(EndsWith(r.out, "\r\n")) << r.out;
          EXPECT_GT(r.out.size(), dos::kHead.size()) << r.out;
        }
        ExpectGivenBack(s, modes, entries);
      }
    }
  }
}

// At the question, on a terminal: the DOS edition's second question (the
// statistics have read the whole tree by then), the OS/2 edition's only one.
// Nothing is removed; modes and the terminal's modes are as before. A
// hangup at the OS/2 question may also end as the refusal that a terminal
// gone away is (code 1), but the question never waits on after it.
TEST_P(Ending, EveryEndingAtTheQuestion) {
  const std::string question = Dos() ? "Are you still sure (y/n)?" : "(y/n)?";
  for (const Who& who : kWho) {
    if (Skip(who)) continue;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
      SCOPED_TRACE(std::string(who.name) + ", SIG" + Name(sig));
      Scene s;
      MakeLentTree(s);
      const Modes modes = DirectoryModes(s.work());
      const std::vector<std::string> entries = Left(s);
      harness::RunSpec job = Job(who);
      job.timeout = std::chrono::milliseconds(5000);  // the question waits for nothing else
      job.tty = true;
      job.in = harness::Source::Pty;
      job.out = harness::Sink::Pty;
      if (Dos()) job.dialog.push_back({"(y/n)?", "y\r"});
      if (sig == SIGINT) {
        job.dialog.push_back({"(y/n)?", "\x03"});  // typed at the terminal
      } else {
        job.kill_after = question;
        job.kill_signal = sig;
      }
      const harness::RunResult r = s.Run(GetParam(), {"-v"}, {}, job);
      if (sig == SIGINT) {
        ExpectBreakEnding(r);
      } else if (sig == SIGHUP && !Dos() && harness::Describe(r) == "exit 1") {
        SUCCEED() << "refused, as when the terminal goes away";
      } else {
        EXPECT_EQ(harness::Describe(r), "signal " + std::to_string(sig)) << r.tty;
      }
      EXPECT_NE(r.tty.find(question), std::string::npos) << r.tty;
      EXPECT_EQ(r.tty_lflag_after, r.tty_lflag_before) << "the terminal's modes";
      EXPECT_EQ(Left(s), entries);
      ExpectGivenBack(s, modes, entries);
    }
  }
}

// Standard output is a pipe that nobody reads: once it is full, the walk
// stops in a write, and SIGTERM must still end the run (nothing that runs
// at the end may wait for that pipe) with every mode given back. With no
// room the first write blocks; with some, the walk is under way.
TEST_P(Ending, SigtermWhileAWriteToAFullPipeWaits) {
  for (const Who& who : kWho) {
    if (Skip(who)) continue;
    for (std::size_t room : {std::size_t{0}, std::size_t{700}}) {
      for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(std::string(who.name) + ", room " + std::to_string(room) +
                     ", PURGDIR_THREADS=" + threads);
        Scene s;
        MakeLentTree(s);
        const Modes modes = DirectoryModes(s.work());
        const std::vector<std::string> entries = Left(s);
        harness::RunSpec job = Job(who);
        job.env[harness::kThreadsVariable] = threads;
        job.out = harness::Sink::FullPipe;
        job.full_pipe_room = room;
        job.kill_when_write_blocks = true;
        const harness::RunResult r = s.Run(GetParam(), {"-n", "-v"}, {}, job);
        EXPECT_EQ(harness::Describe(r), "signal " + std::to_string(SIGTERM)) << r.err;
        ExpectGivenBack(s, modes, entries);
      }
    }
  }
}

// A closed standard output, or a pipe whose reader has gone: the DOS run
// stops at its first check point (invalid handle 6, access denied 5), the
// OS/2 run goes on without its output; either way every mode comes back.
TEST_P(Ending, AClosedStandardOutput) {
  const struct {
    const char* what;
    harness::Sink out;
    const char *dos, *os2;
  } kRows[] = {{"closed", harness::Sink::Closed, "exit 6", "exit 0"},
               {"a pipe without a reader", harness::Sink::BrokenPipe, "exit 5", "exit 0"}};
  for (const Who& who : kWho) {
    if (Skip(who)) continue;
    for (const auto& row : kRows) {
      for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(std::string(who.name) + ", " + row.what + ", PURGDIR_THREADS=" + threads);
        Scene s;
        MakeLentTree(s);
        const Modes modes = DirectoryModes(s.work());
        const std::vector<std::string> entries = Left(s);
        harness::RunSpec job = Job(who);
        job.env[harness::kThreadsVariable] = threads;
        job.out = row.out;
        const harness::RunResult r = s.Run(GetParam(), {"-n", "-v"}, {}, job);
        EXPECT_EQ(harness::Describe(r), Dos() ? row.dos : row.os2) << r.err;
        ExpectGivenBack(s, modes, entries);
      }
    }
  }
}

// A file written whole or not at all is first written under a temporary
// name, then renamed: an ending that comes just before that rename leaves no
// temporary file, and the file under its name as it was or whole (an ending
// may let the rename finish first). DOS: the configuration file (-w); OS/2:
// the error file of a failure report (the removal of A fails).
TEST_P(Ending, AnEndingBeforeAFileIsWholeLeavesNoTemporaryFile) {
  for (const Who& who : kWho) {
    if (Skip(who)) continue;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
      SCOPED_TRACE(std::string(who.name) + ", SIG" + Name(sig));
      Scene s;
      harness::RunSpec job = Job(who);
      std::map<std::string, std::string> faults = {
          {faults::kSignal, Name(sig)}, {faults::kSignalAt, "1"}, {faults::kSignalOn, "rename"}};
      std::vector<std::string> args;
      std::string dir, name;  // where the file is written, and its name
      if (Dos()) {
        harness::MakeFile(s.root() + "/CFG/PURGDIR.CFG", std::string("\1\1\1\1", 4));
        job.env["PURGDIR"] = "C:\\CFG";
        args = {"-w"};
        dir = s.root() + "/CFG";
        name = "PURGDIR.CFG";
      } else {
        harness::MakeDir(s.work() + "/A");
        faults[faults::kRmdirErrno] = "EIO";
        faults[faults::kRmdirName] = "A";
        args = {"-n"};
        dir = s.work();
        name = "ERRORINF.$$$";
      }
      faults[faults::kSignalName] = name;
      const std::vector<std::string> before = harness::Snapshot(dir);
      const harness::RunResult r = s.Run(GetParam(), args, faults, job);
      ASSERT_NE(s.FaultLog().find("signal"), std::string::npos) << "no rename: " << r.out;
      if (sig == SIGINT) {
        ExpectBreakEnding(r);
      } else {
        EXPECT_EQ(harness::Describe(r), "signal " + std::to_string(sig)) << r.err;
      }
      std::vector<std::string> allowed = before;
      allowed.push_back(name);
      std::sort(allowed.begin(), allowed.end());
      for (const std::string& e : harness::Snapshot(dir))
        EXPECT_TRUE(std::binary_search(allowed.begin(), allowed.end(), e)) << "left: " << e;
      if (Dos()) {
        EXPECT_EQ(harness::ReadFile(dir + "/PURGDIR.CFG").size(), 4u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, Ending, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
