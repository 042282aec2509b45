// Attribute lookups of a directory's entries taken ahead by helper threads
// while the walking thread works through the entries in its own order.
//
// Rules:
// - The walking thread hands the entries (Post) in the order it will reach
//   them, at most kWindow ahead of the last one it took. Helper threads look
//   each one up (lstat and the attribute record, read-only calls) and keep
//   what they found in the entry's slot.
// - The walking thread takes an entry's lookup (Take) when it reaches the
//   entry, and never waits for one: an entry that no helper has looked up
//   yet, whose lookup failed, or that is not among the next entries handed
//   over, is looked up by the walking thread itself, as without helpers.
// - A lookup taken ahead is used only while it still tells what is there:
//   the directory is watched (inotify) from before the first lookup, and an
//   entry whose name the host reports changed since (mode, owner, attribute
//   record, a name created or moved there or away) is looked up again by the
//   walking thread. The watch's events are read at each Take, so a change
//   made before the walking thread acts is always seen, as a lookup of its
//   own right before the action would see it. A lost event (queue overflow)
//   or a watch that ends stales every lookup of the directory.
// - Directories of network file systems and FUSE, whose changes made
//   elsewhere the watch does not see, are not looked up ahead.
// - The helpers are threads of the run's budget (threads.h): each Begin
//   starts those that are still wanted while the budget has places (so a
//   thread refused once may come later), they run with every signal
//   blocked, and they stop at EndHelpers or when the object goes. With no
//   helper Begin does nothing and the walking thread looks everything up
//   itself, as with one thread.
// - The attribute record is read as attribute_record.h reads it.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "host/closing_behind.h"
#include "host/threads.h"

namespace host {

// What a lookup found of one entry.
struct LookedUp {
  struct stat st {};
  std::optional<std::uint8_t> record;
};

class LookupAhead {
 public:
  // How many entries the walking thread hands over ahead of the last one taken.
  static constexpr std::size_t kWindow = 4096;

  LookupAhead() = default;
  ~LookupAhead();
  LookupAhead(const LookupAhead&) = delete;
  LookupAhead& operator=(const LookupAhead&) = delete;

  // Up to `helpers` threads of `budget` look ahead, leaving the share of
  // `beside`'s helpers still to start (none: every free place).
  void SetHelpers(ThreadBudget& budget, unsigned helpers, const DescriptorCloser* beside = nullptr);
  // Stops looking ahead and the helpers, and gives their places back;
  // later Begins start them again while the budget has places.
  void EndHelpers();
  // Starts looking ahead in directory `dir_fd`, which stays open until End.
  // False (nothing started) with no helpers, on a file system whose changes
  // cannot be watched, or when the watch cannot be set.
  bool Begin(int dir_fd);
  bool Active() const { return active_; }
  // How many more entries may be handed over now.
  std::size_t Room();
  // Hands over the next entry (Room() > 0) by its name.
  void Post(const char* name);
  // Lets the helpers at the entries handed over since the last call.
  void Wake();
  // The lookup of `name` taken ahead, if it is there and still holds. The
  // entries handed over before it are passed: none of them is taken later.
  bool Take(const char* name, LookedUp& out);
  // Stops looking ahead; returns once no helper looks at the directory.
  void End();
  // Stops looking ahead and closes the watch: the walk needs its
  // descriptor more (the next Begin makes the watch again). True when
  // there was one.
  bool GiveBackWatch();

 private:
  enum class State : std::uint8_t { kPosted, kClaimed, kDone, kFailed };
  struct Slot {
    State state = State::kPosted;
    bool passed = false;  // taken or passed by the walking thread
    bool stale = false;   // the host reported the name changed
    std::uint64_t hash = 0;
    LookedUp result;
    char name[256] = {};
  };
  // How far past the next entry Take looks for a name.
  static constexpr std::size_t kScan = 64;

  Slot& At(std::uint64_t seq) { return slots_[seq % kWindow]; }
  void Helper();
  // Reads the watch's events: the slots of changed names are stale.
  void ReadChanges();
  void Unwatch();

  ThreadBudget* budget_ = nullptr;
  const DescriptorCloser* beside_ = nullptr;
  unsigned helpers_wanted_ = 0;
  bool active_ = false;  // the walking thread's view; helpers read `open_`
  int watch_fd_ = -1;    // the inotify instance, made on the first Begin
  int watch_ = -1;
  bool all_stale_ = false;

  std::mutex mutex_;
  std::condition_variable work_;  // entries to look up, or stop
  std::condition_variable idle_;  // no helper busy
  std::vector<Slot> slots_;
  bool open_ = false;
  bool stop_ = false;
  int dir_fd_ = -1;
  std::uint64_t generation_ = 0;  // counts Begin: which directory dir_fd_ is
  std::uint64_t head_ = 0;        // oldest slot in use
  std::uint64_t next_ = 0;        // the next entry the walking thread reaches
  std::uint64_t tail_ = 0;        // where the next entry is handed over
  std::uint64_t claim_ = 0;       // the next entry for a helper
  unsigned busy_ = 0;             // helpers looking up now
  std::vector<Thread> helpers_;
};

}  // namespace host
