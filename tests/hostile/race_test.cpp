// A purge racing another process that rearranges the tree under it: the
// other process renames directories of the tree, moves them to other
// places in it, and swaps them for symbolic links to a directory outside
// the tree (by a rename and a link, and atomically by an exchange), again
// and again, while `purgdir-dos -n` or `purgdir-os2 -n` runs (with several
// threads, and single-threaded; every other round with -c). Round after
// round the run ends as a run of its edition may, and nothing outside the
// tree changes by one byte, mode or record. The other process counts
// what it changed, so that a round where nothing moved while the purge ran
// (a run faster than the game) is seen, and most rounds must have moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness/sanitizers.h"
#include "harness/tree.h"
#include "outside_detailed.h"
#include "scene.h"
#include "shared_count.h"

namespace hostile {
namespace {

// A directory of the tree that the other process plays with: its parent
// (below the start, "" for the start itself) and its name, with the names
// it takes while moved away, all made before the fork.
struct Slot {
  std::string parent;
  std::string name;
  std::string moved;  // beside it
  std::string swap;   // the link that an exchange puts in its place
  std::string top;    // its name when moved up into the start
};

constexpr int kTop = 16, kSub = 4, kFiles = 12;

// D0..D11, each with S0..S3 holding files and one level more, so that the
// walk has directories to enter at three levels while they move.
std::vector<Slot> MakeRaceTree(const Scene& s) {
  std::vector<std::string> lines;
  std::vector<Slot> slots;
  for (int d = 0; d < kTop; ++d) {
    const std::string top = "D" + std::to_string(d);
    slots.push_back({"", top, top + "m", top + "x", top + "t"});
    for (int j = 0; j < kSub; ++j) {
      const std::string sub = "S" + std::to_string(j);
      const std::string rel = top + "/" + sub;
      slots.push_back({top, sub, sub + "m", sub + "x", top + sub + "t"});
      for (int f = 0; f < kFiles; ++f) lines.push_back(rel + "/f" + std::to_string(f) + "=data");
      lines.push_back(rel + "/in/g=data");
    }
  }
  harness::MakeTree(s.work(), lines);
  return slots;
}

// What the outside directory holds: a tree a runaway purge would empty,
// with a hidden and a read-only file that it would change first.
void MakeVictim(const Scene& s) {
  harness::MakeTree(s.at("out"), {"victim/a=precious", "victim/sub/b=precious", "victim/h=hidden",
                                  "victim/r=read-only", "victim/sub/deeper/c=precious"});
  harness::SetDosAttrib(s.at("out/victim/h"), "0x2");
  harness::Chmod(s.at("out/victim/r"), 0444);
}

// A link to `victim` named `name` in `dir`, if it can be made.
bool PutLink(const std::string& victim, int dir, const char* name) {
  return symlinkat(victim.c_str(), dir, name) == 0;
}

// The other process: until it is killed, takes a slot at random and moves
// it away and puts a link to `victim` in its place, or puts it back, or
// exchanges it with a link in one step (and back), or moves it up into the
// start under another name and back. Failures are part of the game (the
// purge removes what it plays with): they are ignored.
// It writes a byte to `ready` once it has begun, so that the purge starts
// in the middle of the game, and counts in `moves` every rename, exchange
// and link that took place.
[[noreturn]] void Rearrange(const std::string& work, const std::vector<Slot>& slots,
                            const std::string& victim, unsigned seed, int ready,
                            SharedCount& moves) {
  const int start = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) _exit(1);
  for (unsigned i = 0;; ++i) {
    if (i == 64) {
      const char go = 'g';
      if (write(ready, &go, 1) != 1) _exit(1);
      close(ready);
    }
    seed = seed * 1103515245u + 12345u;
    const Slot& s = slots[(seed >> 8) % slots.size()];
    const int parent = s.parent.empty()
                           ? dup(start)
                           : openat(start, s.parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (parent < 0) continue;
    const char* name = s.name.c_str();
    // Whether each step took place, for the count.
    const auto did = [&moves](bool done) {
      if (done) moves.Add();
      return done;
    };
    switch ((seed >> 20) % 4) {
      case 0:  // away, and a link in its place
        if (did(renameat(parent, name, parent, s.moved.c_str()) == 0))
          did(PutLink(victim, parent, name));
        break;
      case 1: {  // back where it was
        struct stat st;
        if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          did(unlinkat(parent, name, 0) == 0);
        did(renameat(parent, s.moved.c_str(), parent, name) == 0);
        did(renameat(start, s.top.c_str(), parent, name) == 0);
        break;
      }
      case 2:  // a link and the directory change places at once, and back
        did(PutLink(victim, parent, s.swap.c_str()));
        if (did(renameat2(parent, s.swap.c_str(), parent, name, RENAME_EXCHANGE) == 0) && i % 2)
          did(renameat2(parent, s.swap.c_str(), parent, name, RENAME_EXCHANGE) == 0);
        break;
      case 3:  // up into the start under another name, a link left behind
        if (did(renameat(parent, name, start, s.top.c_str()) == 0))
          did(PutLink(victim, parent, name));
        break;
    }
    close(parent);
  }
}

struct Round {
  harness::RunResult run;
  std::string work;  // the starting directory's host path
  bool outside_unchanged = false;
  std::string outside_diff;
  unsigned long moves = 0;  // what the other process changed while the purge ran
  int other_removers = 0;   // threads but the first that removed entries
};

Round RaceOnce(const Edition& edition, const std::string& threads, bool start_files,
               unsigned seed) {
  Scene s;
  MakeVictim(s);
  const std::vector<Slot> slots = MakeRaceTree(s);
  const std::vector<std::string> before = OutsideDetailed(s);
  const std::string victim = s.at("out/victim");
  SharedCount moves;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw harness::FixtureError("pipe");
  const pid_t other = fork();
  if (other < 0) throw harness::FixtureError("fork");
  if (other == 0) {
    close(ready[0]);
    Rearrange(s.work(), slots, victim, seed, ready[1], moves);
  }
  close(ready[1]);
  char go = 0;
  const bool begun = read(ready[0], &go, 1) == 1;
  close(ready[0]);
  if (!begun) {
    waitpid(other, nullptr, 0);
    throw harness::FixtureError("the other process did not begin");
  }
  harness::RunSpec job;
  job.env[harness::kThreadsVariable] = threads;
  job.timeout = std::chrono::milliseconds(30000);
  std::vector<std::string> args = {"-n"};
  if (start_files) args.push_back("-c");
  Round r;
  s.LogRemovers(job);
  const unsigned long moves_before = moves.Now();
  r.run = s.Run(edition, args, {}, job);
  r.moves = moves.Now() - moves_before;
  r.other_removers = s.OtherRemovers();
  r.work = s.work();
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  const std::vector<std::string> after = OutsideDetailed(s);
  r.outside_unchanged = after == before;
  if (!r.outside_unchanged) {
    for (const auto& e : before) r.outside_diff += "  before: " + e + "\n";
    for (const auto& e : after) r.outside_diff += "  after:  " + e + "\n";
  }
  return r;
}

// Whether `err` holds only the lines that a failure ending of `program`
// adds for what stays below `work` (at least one when `failed`, else none
// at all).
bool OnlyLeftBehindLines(const std::string& err, const std::string& work, bool failed,
                         const std::string& program = "purgdir-dos") {
  if (!failed) return err.empty();
  const std::regex line(program +
                        ": (cannot remove '([^\n]*)': [^\n]+|[0-9]+ more entries "
                        "left behind)\n");
  std::size_t at = 0;
  for (std::smatch m; at < err.size(); at += static_cast<std::size_t>(m.length(0))) {
    const std::string rest = err.substr(at);
    if (!std::regex_search(rest, m, line, std::regex_constants::match_continuous)) return false;
    if (m[2].matched && m[2].str().rfind(work + "/", 0) != 0) return false;
  }
  return !err.empty();
}

// Whether round `r` of an OS/2 run ended as one may: completed; stopped at
// a file that will not go (6: one moved away under the walk is one); or
// with the failure report of an operation (176 ChDir, 178 RmDir, 179
// GetDir, 180 and 181 the searches), its line last, ERRORINF.$$$ said on
// standard error before the lines of what stays (none when only what a
// rule keeps stays).
bool Os2EndedAsItMay(const Round& r) {
  const harness::RunResult& run = r.run;
  if (run.exit_code == 0) return run.err.empty() && EndsWith(run.out, kCompleted);
  if (run.exit_code == 6)
    return EndsWith(run.out, kSystemOrHidden) &&
           OnlyLeftBehindLines(run.err, r.work, true, "purgdir-os2");
  static const std::regex report_line("(ChDir|RmDir|GetDir|FindFirst|FindNext): [^\r\n]*\r\n");
  const std::string report = "Runtime Error - ERRORINF.$$$ Created\r\n";
  const std::size_t last =
      run.out.size() < 3 ? std::string::npos : run.out.rfind("\r\n", run.out.size() - 3);
  const std::string rest = run.err.substr(std::min(run.err.size(), report.size()));
  return run.exit_code >= 176 && run.exit_code <= 181 && last != std::string::npos &&
         std::regex_match(run.out.substr(last + 2), report_line) && run.err.rfind(report, 0) == 0 &&
         (rest.empty() || OnlyLeftBehindLines(rest, r.work, true, "purgdir-os2"));
}

struct Race {
  const char* name;
  const Edition* edition;
  const char* threads;  // PURGDIR_THREADS
  std::chrono::seconds budget;
  int max_rounds;
};

void PrintTo(const Race& r, std::ostream* os) { *os << r.name; }

class RaceTest : public testing::TestWithParam<Race> {};

// Each round ends as a run ends (complete, or with the runtime error of a
// failure that the other process caused), and leaves the outside alone.
// The other process moved things while the purge ran in most rounds, and
// the purge ran on one thread, or on more: in most rounds its walk removed
// entries on several, and some rounds at least were seen on several (the
// harness counts a run's threads only now and then).
TEST_P(RaceTest, RenamesAndLinkSwapsNeverReachOutside) {
  const Race& race = GetParam();
  const bool single = std::string(race.threads) == "1";
  // With threads, both editions' walks remove entries on several: the DOS
  // one shares its subtrees, the OS/2 one removes ahead of its walk.
  const bool shares = !single;
  const auto until = std::chrono::steady_clock::now() + race.budget;
  int rounds = 0, rounds_with_moves = 0, rounds_on_threads = 0, rounds_shared = 0;
  std::map<int, int> endings;  // exit code: rounds
  for (; rounds < race.max_rounds && (rounds < 2 || std::chrono::steady_clock::now() < until);
       ++rounds) {
    const unsigned seed = static_cast<unsigned>(rounds) * 7919u + 1u;
    const Round r = RaceOnce(*race.edition, race.threads, rounds % 2 == 1, seed);
    ASSERT_FALSE(r.run.timed_out) << "round " << rounds;
    ASSERT_EQ(r.run.signal, 0) << harness::Describe(r.run) << " in round " << rounds;
    // Nothing on standard error but the lines that name what the run
    // left in the tree: no report of a sanitizer either.
    if (race.edition == &kOs2) {
      ASSERT_TRUE(Os2EndedAsItMay(r))
          << harness::Describe(r.run) << " in round " << rounds << ": " << r.run.out << "\n"
          << r.run.err;
    } else {
      ASSERT_TRUE(OnlyLeftBehindLines(r.run.err, r.work, r.run.exit_code != 0))
          << "round " << rounds << ": " << r.run.err;
      if (r.run.exit_code == 0)
        ASSERT_TRUE(EndsWith(r.run.out, kCompleted)) << "round " << rounds << ": " << r.run.out;
      else
        ASSERT_TRUE(EndsWith(r.run.out, DosLeftBehind(r.run.exit_code)))
            << harness::Describe(r.run) << " in round " << rounds << ": " << r.run.out;
    }
    ASSERT_TRUE(r.outside_unchanged) << "round " << rounds << " (seed " << seed << ")\n"
                                     << r.outside_diff;
    if (single) {
      ASSERT_LE(r.run.peak_threads, harness::kLoneThreads) << "round " << rounds;
    }
    if (!shares) {
      ASSERT_EQ(r.other_removers, 0) << "round " << rounds;
    }
    if (r.run.peak_threads > harness::kLoneThreads) ++rounds_on_threads;
    if (r.other_removers > 0) ++rounds_shared;
    if (r.moves > 0) ++rounds_with_moves;
    ++endings[r.run.exit_code];
  }
  std::printf(
      "%d rounds, %d with moves during the run, %d seen on several threads, %d removing on "
      "several\n",
      rounds, rounds_with_moves, rounds_on_threads, rounds_shared);
  for (const auto& [code, n] : endings) std::printf("  %d ended with exit %d\n", n, code);
  EXPECT_GT(rounds_with_moves * 4, rounds * 3) << "rounds where the tree moved while the purge ran";
  if (!single) {
    EXPECT_GT(rounds_on_threads, 0) << "no round was seen on more than one thread";
  }
  if (shares) {
    EXPECT_GT(rounds_shared * 2, rounds) << "rounds whose walk removed entries on several threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, RaceTest,
    testing::Values(Race{"Four", &kDos, "4", std::chrono::seconds(10), 400},
                    Race{"Eight", &kDos, "8", std::chrono::seconds(5), 200},
                    Race{"Single", &kDos, "1", std::chrono::seconds(4), 200},
                    Race{"Os2Eight", &kOs2, "8", std::chrono::seconds(5), 200},
                    Race{"Os2Single", &kOs2, "1", std::chrono::seconds(3), 100}),
    [](const testing::TestParamInfo<Race>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hostile
