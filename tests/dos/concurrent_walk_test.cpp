// The walk on worker threads against the walk on one: on the stand-in's
// trees with faults, the same entries left, the same output bytes and the
// same ending, whichever thread's subtree ends first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dos/driver.h"
#include "dos/subtree_pool.h"
#include "tests/dos/stand_in/fake_services.h"

namespace dos {
namespace {

using stand_in::ExitCalled;
using stand_in::FakeServices;
using stand_in::kEveryTime;

struct Fault {
  const char* service;
  const char* key;
  Error code;
  // With 1 only the first matching call fails, so a later visit can succeed. It is not read when
  // `vanish` is set, because VanishNext takes no count.
  int times;
  bool vanish;
};

struct Case {
  const char* what;
  // A path that ends in a slash is a directory with an attribute of its own, so HID/ comes before
  // HID/F. Directories named only inside a file's path, such as A in A/FA, need no entry.
  std::vector<std::pair<std::string, std::uint8_t>> tree;  // below WORK
  std::vector<Fault> faults;
  // The delay holds one subtree back so that others can end first. It goes by bare name, which
  // works because the names in these trees are distinct.
  std::vector<std::pair<std::string, int>> slow;  // directory name, ms before it is entered
  // Where a DeleteFile failure decides the exit code, the tail has -t-, which deletes files one by
  // one, so the planted call is really made.
  const char* tail;
  int exit_code;  // the sequential walk's: 0 completed
};

struct Result {
  // Stays -1 if the driver returns without ExitCalled, which keeps that apart from a completed
  // run's 0.
  int exit_code = -1;
  std::string out;
  std::vector<std::string> left;
  std::vector<std::string> log;  // sorted: the threads' order is their own
  int branches = 0;
};

Result RunCase(const Case& c, unsigned threads, bool workers_fit = true, int thread_starts = -1) {
  FakeServices f;
  for (const auto& [path, attribute] : c.tree) f.Add("WORK/" + path, attribute);
  f.Add("KEEP/canary");
  f.Cd("WORK");
  for (const Fault& x : c.faults) {
    if (x.vanish)
      f.VanishNext(x.service, x.key, x.code);
    else
      f.FailNext(x.service, x.key, x.code, x.times);
  }
  for (const auto& [name, ms] : c.slow) f.enter_delay_ms[name] = ms;
  f.threads = threads;
  f.workers_fit = workers_fit;
  f.thread_starts = thread_starts;
  f.tail = c.tail;
  Result r;
  Program p(f, &f);
  try {
    RunDriver(p);
  } catch (const ExitCalled& e) {
    r.exit_code = e.code;
  }
  r.out = f.out;
  r.left = f.Left();
  r.log = f.log;
  std::sort(r.log.begin(), r.log.end());
  r.branches = f.branches_made;
  return r;
}

// Eight subdirectories of the start, each with files and subdirectories of
// its own: enough for every worker to take some, and to hand on more.
std::vector<std::pair<std::string, std::uint8_t>> Wide() {
  std::vector<std::pair<std::string, std::uint8_t>> t;
  for (char top = 'A'; top <= 'H'; ++top) {
    const std::string d(1, top);
    // Each top directory gives eight files: for A these are FA and RA, then GA1 and SA1 up to GA3
    // and SA3. That makes 64 in all, and a fault keyed by a bare name hits just one of them.
    t.push_back({d + "/F" + d, kArchive});
    t.push_back({d + "/R" + d, kReadOnly});
    for (char sub = '1'; sub <= '3'; ++sub) {
      t.push_back({d + "/" + d + sub + "/G" + d + sub, kArchive});
      t.push_back({d + "/" + d + sub + "/S" + d + sub, kSystem});
    }
  }
  return t;
}

std::vector<std::pair<std::string, std::uint8_t>> WideWith(
    std::vector<std::pair<std::string, std::uint8_t>> more) {
  std::vector<std::pair<std::string, std::uint8_t>> t = Wide();
  t.insert(t.end(), more.begin(), more.end());
  return t;
}

// The expected codes rule out picking a failure by size or by time. With FA failing as 150 and GG2
// as 5 the answer is 150; with FB failing as 5 and GG2 as 150 it is 5. In both, the delayed
// earlier subtree wins.
TEST(ConcurrentWalk, LeavesWhatTheSequentialWalkLeaves) {
  // clang-format off
  const Case table[] = {
      {"nothing left", Wide(), {}, {}, "-n", 0},
      {"nothing left, files one by one", Wide(), {}, {}, "-n -t-", 0},
      {"what stays by a rule",
       WideWith({{"A/A1/.keep", kArchive}, {"B/.git/x", kArchive}, {"C/C2/c:d", kArchive},
                 {"D/x\\y", kArchive}, {"HID/", kHidden}, {"HID/F", kArchive},
                 {"SYS/", kSystem}, {"SYS/G", kArchive}}),
       {}, {}, "-n", 0},
      {"the start's hidden and system subdirectories and its own files with -c",
       WideWith({{"HID/", kHidden}, {"HID/F", kArchive}, {"SYS/", kSystem}, {"OWN", kReadOnly},
                 {"OWN2", kHidden}}),
       {}, {}, "-n -c", 0},
      {"hidden subdirectories taken by the revisit, deep down",
       WideWith({{"A/A1/H/F", kArchive}, {"E/H2/", kHidden}, {"E/H2/G", kArchive},
                 {"G/G3/H3/", kHidden}}),
       {}, {}, "-n", 0},
      {"the first failure in the walk's order wins though its subtree ends last",
       Wide(),
       {{"DeleteFile", "FA", 150, kEveryTime, false}, {"DeleteFile", "GG2", 5, kEveryTime, false}},
       {{"A", 60}}, "-n -t-", 150},
      {"the same the other way round",
       Wide(),
       {{"DeleteFile", "FB", 5, kEveryTime, false}, {"DeleteFile", "GG2", 150, kEveryTime, false}},
       {{"B", 60}}, "-n -t-", 5},
      {"a deep failure before a shallow one of a later subtree",
       Wide(),
       {{"DeleteFile", "GC3", 162, kEveryTime, false},
        {"RemoveDirectory", "C:\\WORK\\F", 16, kEveryTime, false}},
       {{"C3", 60}}, "-n -t-", 162},
      {"directories that cannot be entered or removed",
       Wide(),
       {{"ChangeDirectory", "D2", 152, kEveryTime, false},
        {"RemoveDirectory", "C:\\WORK\\B\\B1", 5, kEveryTime, false},
        {"RemoveDirectory", "C:\\WORK\\H", 5, kEveryTime, false}},
       {{"B", 40}}, "-n", 5},
      {"failures that a later visit or someone else makes good",
       WideWith({{"A/A1/H/F", kArchive}}),
       {{"RemoveDirectory", "C:\\WORK\\A\\A1", 5, 1, false},
        {"RemoveDirectory", "C:\\WORK\\C\\C1", 3, 1, true},
        {"DeleteFile", "GE2", 2, 1, true}},
       {{"A1", 30}}, "-n -t-", 0},
      {"a spent subdirectory's failure counts on its parent's second visit",
       WideWith({{"B/B1/X/F", kArchive}, {"B/HB/", kHidden}}),
       {{"DeleteFile", "GB1", 150, kEveryTime, false}, {"DeleteFile", "FH", 5, kEveryTime, false}},
       {{"B1", 40}}, "-n -t-", 150},
      {"a hidden subdirectory that stays hidden",
       WideWith({{"F/HF/", kHidden}}),
       {{"SetAttributes", "HF", 5, kEveryTime, false}, {"DeleteFile", "GG1", 150, kEveryTime, false}},
       {{"F", 40}}, "-n", 5},
      {"subtree failures come before the start's own files",
       WideWith({{"OWN", kArchive}}),
       {{"DeleteFile", "OWN", 150, kEveryTime, false}, {"DeleteFile", "GH3", 5, kEveryTime, false}},
       {{"H3", 40}}, "-n -c -t-", 5},
      // One chain of directories: the walk that stops is the only one.
      {"the way up fails in the only subtree",
       {{"A/B/C/F", kArchive}, {"A/B/G", kArchive}, {"A/H", kArchive}},
       {{"ChangeDirectory", "..", 3, 1, false}}, {}, "-n", 3},
      {"the way up fails after an earlier failure",
       {{"A/X/F", kArchive}, {"A/B/C/F", kArchive}, {"A/B/G", kArchive}},
       {{"ChangeDirectory", "X", 152, kEveryTime, false}, {"ChangeDirectory", "..", 3, 1, false}},
       {}, "-n", 152},
  };
  // clang-format on
  for (const Case& c : table) {
    const Result one = RunCase(c, 1);
    const Result four = RunCase(c, 4);
    // Only the sequential run is held to the table's code; the threaded run is then held to the
    // sequential one.
    EXPECT_EQ(one.exit_code, c.exit_code) << c.what << "\n" << one.out;
    EXPECT_EQ(one.branches, 0) << c.what;
    // Without a branch the second run would be sequential too, and the comparisons below would
    // prove nothing.
    EXPECT_GT(four.branches, 0) << c.what;
    EXPECT_EQ(four.exit_code, one.exit_code) << c.what << "\n" << four.out;
    EXPECT_EQ(four.out, one.out) << c.what;
    EXPECT_EQ(four.left, one.left) << c.what;
    // Both logs are sorted, so this compares which calls were made and how often, not their order.
    EXPECT_EQ(four.log, one.log) << c.what;
  }
}

// Worker threads that cannot start (the host refuses the thread, as under
// RLIMIT_NPROC, or the thread cannot be made fit) leave their subtrees to
// the threads there are, down to the first thread alone, which takes back
// what it handed over: the run is the one-thread run.
TEST(ConcurrentWalk, WorkersThatCannotStartLeaveTheWalkToTheFirstThread) {
  const Case c{
      "failures in two subtrees",
      Wide(),
      {{"DeleteFile", "GB2", 150, kEveryTime, false}, {"DeleteFile", "FC", 5, kEveryTime, false}},
      {},
      "-n -t-",
      150};
  const Result one = RunCase(c, 1);
  EXPECT_EQ(one.exit_code, 150);
  const struct {
    const char* what;
    bool workers_fit;
    int thread_starts;
  } table[] = {
      {"no worker can be made fit", false, -1},
      {"the host refuses every thread", true, 0},
      {"the host gives one thread, then refuses", true, 1},
  };
  for (const auto& row : table) {
    const Result fewer = RunCase(c, 4, row.workers_fit, row.thread_starts);
    EXPECT_EQ(fewer.exit_code, one.exit_code) << row.what;
    EXPECT_EQ(fewer.out, one.out) << row.what;
    EXPECT_EQ(fewer.left, one.left) << row.what;
    EXPECT_EQ(fewer.log, one.log) << row.what;
  }
}

// The walk uses threads only when it writes nothing of its progress, and as
// many as the services allow (the layer's reading of PURGDIR_THREADS).
TEST(ConcurrentWalk, ThreadsFollowTheServicesAndTheOutput) {
  const struct {
    const char* what;
    unsigned threads;
    std::uint16_t device_word;
    const char* tail;
    bool branches;
  } table[] = {
      {"one thread", 1, 2, "-n", false},          {"four", 4, 2, "-n", true},
      {"none said: one", 0, 2, "-n", false},      {"verbose to a file", 4, 2, "-n -v", false},
      {"verbose to NUL", 4, 0x84, "-n -v", true},
  };
  for (const auto& row : table) {
    FakeServices f;
    for (const auto& [path, attribute] : Wide()) f.Add("WORK/" + path, attribute);
    f.Cd("WORK");
    f.threads = row.threads;
    f.device_word = row.device_word;
    f.tail = row.tail;
    Program p(f, &f);
    try {
      RunDriver(p);
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.code, 0) << row.what << "\n" << f.out;
    }
    EXPECT_EQ(f.branches_made > 0, row.branches) << row.what;
    EXPECT_EQ(f.Left(), std::vector<std::string>{"WORK 10"}) << row.what;
  }
}

// The queue holds no more subtrees than there are workers, however many
// threads offer at once: with both workers busy, eight threads offering
// together get two places between them; the others walk theirs themselves.
std::shared_future<void> g_release;
std::atomic<int> g_running{0};

void RunWhenReleased(Subtree&, SubtreePool&) {
  ++g_running;
  g_release.wait();
}

TEST(SubtreePool, QueuesNoMoreSubtreesThanWorkersWhoeverOffers) {
  std::promise<void> release;
  g_release = release.get_future().share();
  g_running = 0;
  FakeServices f;
  std::vector<std::shared_ptr<Subtree>> offered;
  {
    SubtreePool pool(f, 2, RunWhenReleased);
    auto busy = [&] {
      auto s = std::make_shared<Subtree>();
      EXPECT_TRUE(pool.Offer(s));
      offered.push_back(s);
    };
    busy();
    busy();
    while (g_running.load() < 2) std::this_thread::yield();  // the queue is empty again
    std::atomic<int> queued{0};
    std::vector<std::shared_ptr<Subtree>> more(8);
    std::vector<std::thread> offering;
    for (auto& s : more) {
      s = std::make_shared<Subtree>();
      offering.emplace_back([&pool, &queued, s] {
        if (pool.Offer(s)) ++queued;
      });
    }
    for (std::thread& t : offering) t.join();
    EXPECT_EQ(queued.load(), 2);
    release.set_value();
    for (const auto& s : offered) pool.Wait(*s);
  }
}

}  // namespace
}  // namespace dos
