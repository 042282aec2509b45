#include "dos/walk.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/console.h"
#include "dos/outcome.h"
#include "dos/parallel_walk.h"
#include "dos/walk_level.h"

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

// What a directory whose removal failed with `removal` (the layer's
// `id`) leaves: what it holds, or when it holds nothing that explains it
// staying, the failed removal itself.
Outcome Stays(const Outcome& inside, Error removal, std::uint32_t id) {
  if (inside.failure || inside.kept) return inside;
  return FailedEntry(removal, id);
}

// The entry that the last operation of the walk's services left through
// its failure `e`.
Outcome Failed(Program& p, Error e) { return FailedEntry(e, p.services.LastFailure()); }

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
    Add(level, Failed(p, e));
    level.search_failed = true;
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
// `named`: the directory's search for subdirectories failed already, and
// named it as an entry that stays.
void DeleteFiles(Program& p, const Fcb& TurboFcb, const std::string& path, Outcome& outcome,
                 bool named) {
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
      std::uint32_t changed_id = 0;
      if (entry.attribute & (kReadOnly | kHidden | kSystem)) {
        changed = p.services.SetAttributes(entry.name, kArchive);
        if (changed) changed_id = p.services.LastFailure();
      }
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
        Merge(outcome,
              changed && !Gone(changed) ? FailedEntry(changed, changed_id) : Failed(p, deleted));
    }
    e = p.services.FindNext(entry);
  }
  if (SearchFailed(e)) {
    RecordFileError(p, e);
    Merge(outcome, named ? Outcome{e, false, {}} : Failed(p, e));
  }
  if (entry.passed_unlisted) outcome.kept = true;
}

// The walk stops part way: everything of the chain stays. The first
// failure the chain's levels hold came first, the shallowest level's before
// the deeper ones'; else the failure that stopped the walk. What stays
// through failures comes with it.
Outcome StoppedAlone(const std::vector<WalkLevel>& levels, const Outcome& stop) {
  for (const WalkLevel& l : levels)
    if (l.outcome.failure) return l.outcome;
  return stop;
}

// Leaves the deepest level: its files are deleted, the walk goes up and
// removes it, and when that fails the first time, visits it once more.
// Returns the failure to go up, or 0.
Error Leave(Program& p, std::vector<WalkLevel>& levels, const Fcb& TurboFcb, std::string& path) {
  FullPath(p, path);
  DeleteFiles(p, TurboFcb, path, levels.back().outcome, levels.back().search_failed);
  Error up = p.services.ChangeDirectory("..");
  if (up) {
    RecordFileError(p, up);
    return up;
  }
  if (VerboseShown(p)) {
    p.line.assign("Removing Directory :");
    AppendShown(p.line, path);
    VerboseWriteComposedLine(p);
  }
  Error removed = p.services.RemoveDirectory(path.c_str());
  RecordFileError(p, removed);
  const std::uint32_t removal = removed ? p.services.LastFailure() : 0;
  WalkLevel done = std::move(levels.back());
  levels.pop_back();
  WalkLevel& parent = levels.back();
  const std::string name = parent.child;
  if (!removed || Gone(removed)) {
    if (done.second_visit) parent.spent[name] = Outcome{};
    return kOk;
  }
  const Outcome stays = Stays(done.outcome, removed, removal);
  parent.spent[name] = stays;
  if (done.second_visit) {
    Add(parent, stays);
    return kOk;
  }
  // What the first visit left stands if the second cannot be made.
  const Error again = Enter(p, levels, name, true, path, std::move(done.spent));
  if (again) {
    WalkLevel& still = levels.back();  // the parent: nothing was entered
    if (Gone(again)) {
      still.spent[name] = Outcome{};
    } else {
      Add(still, stays);
    }
  }
  return kOk;
}

}  // namespace

void EnterChild(Program& p, std::vector<WalkLevel>& levels, const std::string& name,
                std::string& path) {
  const Error e = Enter(p, levels, name, false, path);
  if (e && !Gone(e)) Add(levels.back(), Failed(p, e));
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
// to visit there. A scheduler may hand a subdirectory to another thread
// instead of its being entered; its level then takes the subtree's result
// in the order it would have walked it, before its files are deleted.
WalkEnd WalkLevels(Program& p, std::vector<WalkLevel>& levels, WalkScheduler* scheduler) {
  const Fcb TurboFcb = MakeTurboFcb();
  std::string path;
  for (;;) {
    WalkLevel& top = levels.back();
    if (scheduler && !scheduler->GoOn(top)) return WalkEnd{{}, true};
    if (!top.searched) {
      if (FindSubdirectory(p, top)) {
        if (!scheduler || !scheduler->HandOver(p, top)) EnterChild(p, levels, top.child, path);
        continue;
      }
      top.searched = true;
    }
    WalkEnd end;
    if (scheduler && scheduler->TakeWaiting(p, levels, end)) {
      if (end.stop.failure || end.cancelled) return end;
      continue;
    }
    if (levels.size() == 1) return WalkEnd{};  // back in the first level
    if (const Error up = Leave(p, levels, TurboFcb, path)) {
      // The way back up is not the way the walk came down: stop here
      // rather than act on a directory reached some other way.
      const Outcome stop = Failed(p, up);
      return WalkEnd{scheduler ? scheduler->Stopped(p, levels, stop) : StoppedAlone(levels, stop)};
    }
  }
}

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
  std::vector<WalkLevel> levels(1);
  const Outcome stop = WalkSubdirectories(p, levels);
  if (stop.failure) {
    p.LeftBehind = stop.failure;
    p.left_entries = stop.entries;
    return;
  }
  if (p.settings.CurrentDirectory)
    DeleteFiles(p, MakeTurboFcb(), p.StartingDirectory, levels.back().outcome,
                levels.back().search_failed);
  p.LeftBehind = levels.back().outcome.failure;
  p.left_entries = levels.back().outcome.entries;
}

}  // namespace dos
