#include "dos/walk.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/console.h"
#include "dos/outcome.h"
#include "dos/subtree_pool.h"

namespace dos {
namespace {

// A failure that says the entry is no longer there (or, entering, no
// longer a directory): nothing the walk was asked to remove stays through
// it. What may stand at that name instead is one of the parent's files,
// judged as one.
bool Gone(Error e) { return e == kFileNotFound || e == kPathNotFound; }

// A search that ends with this did not run out: its directory could not be
// opened or read, and what it did not reach stays.
bool SearchFailed(Error e) { return e != kOk && e != kNoMoreFiles && e != kFileNotFound; }

// What a directory whose removal failed with `removal` leaves: what it
// holds, or when it holds nothing that explains it staying, the failed
// removal itself.
Outcome Stays(const Outcome& inside, Error removal) {
  if (inside.failure || inside.kept) return inside;
  return Outcome{removal, false};
}

// What a level waits for before its outcome may take what came after it:
// a subtree another thread walks, or (subtree null) an outcome that came
// after one.
struct Pending {
  std::shared_ptr<Subtree> subtree;
  Outcome outcome;
};

// A level's pending items, first in first out. An empty one holds no
// memory: a chain of ten thousand levels waits for nothing in most.
struct PendingQueue {
  std::vector<Pending> items;
  std::size_t next = 0;

  bool empty() const { return next == items.size(); }
  Pending& front() { return items[next]; }
  void pop_front() {
    if (++next == items.size()) clear();
  }
  void push_back(Pending p) { items.push_back(std::move(p)); }
  void clear() {
    items.clear();
    next = 0;
  }
};

// One directory of the walk's current chain: its search for subdirectories
// goes on where it stopped when the walk comes back up to it.
struct WalkLevel {
  SearchRecord search;
  bool started = false;
  bool searched = false;  // its search for subdirectories has run out
  bool second_visit = false;
  // A subtree's first level, the directory it was handed from: its one
  // subdirectory is `child`, and the walk ends when that is done.
  bool one_child = false;
  // The subdirectory being visited.
  std::string child;
  Outcome outcome;
  // The subdirectories whose removal failed and that were visited once more
  // at once: they have had both their visits, and a second visit of this
  // directory passes over them. So no directory is entered more than twice,
  // however deep the directories that stay. Each keeps what it left, which
  // counts again where a second visit of this directory passes over it.
  std::map<std::string, Outcome> spent;
  // What other threads walk below it and what came after that, in the
  // order of the walk; the outcome takes each in turn.
  PendingQueue pending;
  // The visit of `child` is one taken back from `pending`: all that came
  // before it is in the outcome already.
  bool taken_back = false;
};

// A level's outcome takes what the walk finds next, unless it waits for
// something that came before.
void Add(WalkLevel& level, const Outcome& o) {
  if (level.pending.empty() || level.taken_back) {
    Merge(level.outcome, o);
  } else {
    level.pending.push_back(Pending{nullptr, o});
  }
}

// How a walk of the levels from some level down ended.
struct WalkEnd {
  Error stop = 0;           // it stopped part way: what the run reports
  bool cancelled = false;   // a subtree's walk, ended because the run stopped
  std::size_t deepest = 0;  // how many levels below the first it went
};

// Enters a subdirectory and reports it; on a failure nothing changes and
// the error is returned. `name` is a copy: the caller's name lives in a
// level of `levels`, which this may grow. `spent` is what a second visit
// knows from the first.
Error Enter(Program& p, std::vector<WalkLevel>& levels, const std::string name, bool second_visit,
            std::string& path, std::map<std::string, Outcome> spent = {}) {
  Error e = p.services.ChangeDirectory(name.c_str());
  if (e) {
    RecordFileError(p, e);
    return e;
  }
  levels.emplace_back();
  levels.back().second_visit = second_visit;
  levels.back().spent = std::move(spent);
  FullPath(p, path);
  if (VerboseShown(p)) {
    p.line.assign("Searching Directory:");
    AppendShown(p.line, path);
    VerboseWriteComposedLine(p);
  }
  return kOk;
}

// The file control block of the wildcard delete: default drive, any name,
// any extension.
Fcb MakeTurboFcb() {
  Fcb f;
  f.bytes[0] = 0;
  for (int i = 1; i <= 11; ++i) f.bytes[i] = '?';
  return f;
}

bool IsDotOrDotDot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Goes on with the level's search (started afresh when it has not started)
// to the next subdirectory that is not a dot name and has not had both its
// visits, and makes it the level's child; false when the search runs out.
// A spent subdirectory passed over adds what it left to the level's
// outcome. A search that fails is a failure of the level. A subtree's
// first level finds its one subdirectory.
bool FindSubdirectory(Program& p, WalkLevel& level) {
  if (level.one_child) {
    const bool first = !level.started;
    level.started = true;
    return first;
  }
  SearchRecord& search = level.search;
  Error e = level.started
                ? p.services.FindNext(search)
                : p.services.FindFirst("*.*", kDirectory, SearchDetail::DirectoriesOnly, search);
  level.started = true;
  while (!e) {
    if ((search.attribute & kDirectory) && search.name[0] != '.') {
      const auto spent = level.spent.find(search.name);
      if (spent == level.spent.end()) {
        level.child.assign(search.name);
        return true;
      }
      Add(level, spent->second);
    }
    e = p.services.FindNext(search);
  }
  if (SearchFailed(e)) {
    RecordFileError(p, e);
    Add(level, Outcome{e, false});
  }
  return false;
}

// Deletes the files of the current directory; `path` is its full path, for
// the messages. What stays goes into `outcome`: a dot name or a name no
// search lists is kept; a file whose delete failed is a failure (that of
// its attribute change where that failed first), and so is a search that
// fails. A subdirectory still listed here is no failure of its own: it is
// one that could not be entered or removed (counted then), one that a
// second visit takes, or a hidden or system subdirectory of the start.
void DeleteFiles(Program& p, const Fcb& TurboFcb, const std::string& path, Outcome& outcome) {
  if (p.settings.TurboMode) {
    if (p.services.WildcardDelete(TurboFcb) != 0) VerboseWriteLine(p, "Turbo for nothing!");
  }
  // A root directory's path ends in its backslash already: one is enough.
  const bool need_separator = path.empty() || path.back() != '\\';
  SearchRecord entry;
  Error e = p.services.FindFirst("*.*", kAnyEntry, SearchDetail::Attributes, entry);
  while (!e) {
    if (entry.name[0] == '.') {
      if (!IsDotOrDotDot(entry.name)) outcome.kept = true;
    } else if (!(entry.attribute & kVolumeLabel)) {
      // A failed change leaves PendingIoError alone; if the delete then
      // fails too, the change is what failed first.
      Error changed = kOk;
      if (entry.attribute & (kReadOnly | kHidden | kSystem))
        changed = p.services.SetAttributes(entry.name, kArchive);
      if (VerboseShown(p)) {
        p.line.assign("Deleting File      :");
        AppendShown(p.line, path);
        if (need_separator) p.line += '\\';
        AppendShown(p.line, entry.name);
        VerboseWriteComposedLine(p);
      }
      const Error deleted = p.services.DeleteFile(entry.name);
      RecordFileError(p, deleted);
      if (deleted && !Gone(deleted) && !(entry.attribute & kDirectory))
        Merge(outcome, Outcome{changed && !Gone(changed) ? changed : deleted, false});
    }
    e = p.services.FindNext(entry);
  }
  if (SearchFailed(e)) {
    RecordFileError(p, e);
    Merge(outcome, Outcome{e, false});
  }
  if (entry.passed_unlisted) outcome.kept = true;
}

// Hands the level's child to another thread, when the pool has room and
// the layer can give services for it.
bool HandOver(Program& p, SubtreePool& pool, WalkLevel& level) {
  if (!pool.HasRoom()) return false;
  std::unique_ptr<DosServices> services = p.services.Branch();
  if (!services) return false;
  auto subtree = std::make_shared<Subtree>();
  subtree->services = std::move(services);
  subtree->name = level.child;
  subtree->settings = p.settings;
  subtree->output_device_info = p.OutputDeviceInfo;
  level.pending.push_back(Pending{subtree, Outcome{}});
  pool.Offer(std::move(subtree));
  return true;
}

// A subtree done: what its visits left, as if the level had walked it.
void TakeResult(Program& p, WalkLevel& level, const Subtree& s) {
  Merge(level.outcome, s.outcome);
  if (s.spent) level.spent[s.name] = s.spent_outcome;
  RecordFileError(p, s.last_file_error);
  p.services.CameBackFrom(s.deepest);
}

// The walk stops part way: everything of the chain stays. The first
// failure the chain's levels hold came first, the shallowest level's
// before the deeper ones'; else the failure that stopped the walk. What
// the levels wait for came before the stop: each takes, in order, what
// other threads have done below it so far, and a subtree that stopped
// there stopped the walk first. The deepest level waits for nothing that
// came before.
Error StoppedWalk(Program& p, std::vector<WalkLevel>& levels, SubtreePool* pool, Error stop) {
  for (WalkLevel& l : levels) {
    while (!l.pending.empty()) {
      const Pending& item = l.pending.front();
      if (item.subtree && !pool->IsDone(*item.subtree)) break;
      if (!item.subtree) {
        Merge(l.outcome, item.outcome);
      } else if (item.subtree->stop && !item.subtree->cancelled) {
        // It stopped the walk before anything deeper in the chain came.
        return l.outcome.failure ? l.outcome.failure : item.subtree->stop;
      } else if (!item.subtree->cancelled) {
        TakeResult(p, l, *item.subtree);
      }
      l.pending.pop_front();
    }
    if (l.outcome.failure) return l.outcome.failure;
  }
  return stop;
}

// One pass over each directory, in the order and with the lines of a walk
// that searched each parent again from its first entry after every
// removal: a level's search goes on from where it stopped, since every
// subdirectory before that point is gone or given up. A subdirectory whose
// removal fails is visited once more at once (its parent's per-file loop
// may have made a hidden subdirectory of it visible); if it still cannot
// be removed it stays, and the walk goes on with its next sibling. The
// second visit of a directory passes over the subdirectories that have had
// both their visits already, so each directory is entered at most twice.
//
// Each level keeps what its visit leaves (Outcome); a directory that stays
// hands its outcome to its parent, and only a directory's last visit
// counts, so what a second visit makes good is no failure.
//
// The walk goes on until it is back in its first level with nothing left
// to visit there. With a pool, a subdirectory may be handed to another
// thread instead of entered; its level then takes the subtree's result in
// the order it would have walked it, before its files are deleted. With
// none, every subdirectory is walked here, one after the other.
WalkEnd WalkLevels(Program& p, std::vector<WalkLevel>& levels, SubtreePool* pool) {
  const Fcb TurboFcb = MakeTurboFcb();
  std::string path;
  std::size_t deepest = 0;
  for (;;) {
    if (pool && pool->Cancelled()) return WalkEnd{0, true, deepest};
    deepest = std::max(deepest, levels.size() - 1);
    WalkLevel& top = levels.back();
    top.taken_back = false;  // whatever was taken back here is done
    if (!top.searched) {
      if (FindSubdirectory(p, top)) {
        if (pool && !top.one_child && HandOver(p, *pool, top)) continue;
        const Error e = Enter(p, levels, top.child, false, path);
        if (e && !Gone(e)) Add(levels.back(), Outcome{e, false});
        continue;
      }
      top.searched = true;
    }
    if (!top.pending.empty()) {
      const Pending item = std::move(top.pending.front());
      top.pending.pop_front();
      if (!item.subtree) {
        Merge(top.outcome, item.outcome);
      } else if (pool->TakeBack(*item.subtree)) {
        top.taken_back = true;
        top.child = item.subtree->name;
        const Error e = Enter(p, levels, top.child, false, path);
        if (e && !Gone(e)) Add(levels.back(), Outcome{e, false});
      } else {
        pool->Wait(*item.subtree);
        if (item.subtree->cancelled) return WalkEnd{0, true, deepest};
        if (item.subtree->stop) {
          top.pending.clear();  // what comes after it is not the walk's
          return WalkEnd{StoppedWalk(p, levels, pool, item.subtree->stop), false, deepest};
        }
        TakeResult(p, top, *item.subtree);
        deepest = std::max(deepest, levels.size() - 1 + item.subtree->deepest);
      }
      continue;
    }
    if (levels.size() == 1) return WalkEnd{0, false, deepest};  // back in the first level
    FullPath(p, path);
    DeleteFiles(p, TurboFcb, path, levels.back().outcome);
    Error up = p.services.ChangeDirectory("..");
    if (up) {
      // The way back up is not the way the walk came down: stop here
      // rather than act on a directory reached some other way.
      RecordFileError(p, up);
      return WalkEnd{StoppedWalk(p, levels, pool, up), false, deepest};
    }
    if (VerboseShown(p)) {
      p.line.assign("Removing Directory :");
      AppendShown(p.line, path);
      VerboseWriteComposedLine(p);
    }
    Error removed = p.services.RemoveDirectory(path.c_str());
    RecordFileError(p, removed);
    WalkLevel done = std::move(levels.back());
    levels.pop_back();
    WalkLevel& parent = levels.back();
    const std::string name = parent.child;
    if (!removed || Gone(removed)) {
      if (done.second_visit) parent.spent[name] = Outcome{};
      continue;
    }
    const Outcome stays = Stays(done.outcome, removed);
    if (done.second_visit) {
      parent.spent[name] = stays;
      Add(parent, stays);
      continue;
    }
    // What the first visit left stands if the second cannot be made.
    parent.spent[name] = stays;
    const Error again = Enter(p, levels, name, true, path, std::move(done.spent));
    if (again) {
      WalkLevel& still = levels.back();  // the parent: nothing was entered
      if (Gone(again)) {
        still.spent[name] = Outcome{};
      } else {
        Add(still, stays);
      }
    }
  }
}

// A subtree on a worker thread: the walk from its parent, which it takes
// for its first level, into its one subdirectory and back.
void WalkSubtree(Subtree& s, SubtreePool& pool) {
  Program p(*s.services);
  p.settings = s.settings;
  p.OutputDeviceInfo = s.output_device_info;
  std::vector<WalkLevel> levels(1);
  levels[0].one_child = true;
  levels[0].child = s.name;
  const WalkEnd end = WalkLevels(p, levels, &pool);
  s.cancelled = end.cancelled;
  s.stop = end.stop;
  s.deepest = end.deepest;
  s.outcome = levels[0].outcome;
  const auto spent = levels[0].spent.find(s.name);
  s.spent = spent != levels[0].spent.end();
  if (s.spent) s.spent_outcome = spent->second;
  s.last_file_error = p.PendingIoError;
}

// The threads the walk runs: one when it writes its lines, which come in
// the walk's order; else as many as the run may use.
unsigned WalkThreads(Program& p) {
  if (VerboseShown(p)) return 1;
  return std::max(1u, p.services.Threads());
}

}  // namespace

void FullPath(Program& p, std::string& out) {
  std::string below;
  Error e = p.services.CurrentDirectory(0, below);
  out.assign(1, static_cast<char>('A' + p.services.CurrentDrive()));
  out += ":\\";
  if (!e) out += below;
}

// The walk of the starting directory's subdirectories, then on request of
// its own files. The start's outcome is the run's: p.LeftBehind.
void WalkTree(Program& p) {
  const unsigned threads = WalkThreads(p);
  std::unique_ptr<SubtreePool> pool;
  if (threads > 1) {
    p.services.ShareWork(threads);
    pool = std::make_unique<SubtreePool>(p.services, threads - 1, WalkSubtree);
  }
  std::vector<WalkLevel> levels(1);
  const WalkEnd end = WalkLevels(p, levels, pool.get());
  if (end.stop) {
    if (pool) pool->Cancel();
    p.LeftBehind = end.stop;
    return;
  }
  pool.reset();
  if (p.settings.CurrentDirectory)
    DeleteFiles(p, MakeTurboFcb(), p.StartingDirectory, levels.back().outcome);
  p.LeftBehind = levels.back().outcome.failure;
}

}  // namespace dos
