#include "os2/walk.h"

#include <cstring>
#include <vector>

#include "os2/console.h"
#include "os2/fileops.h"
#include "os2/message.h"
#include "os2/terminate.h"

namespace os2 {
namespace {

constexpr std::uint8_t kSubdirectorySearch = kAttrDirectory | kAttrHidden;  // 0x12
constexpr std::uint8_t kFileSearch =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;  // 0x27

bool Counts(const SearchRecord& r) { return (r.attribute & kAttrDirectory) && r.name[0] != '.'; }

// A directory that the walk never enters for its dot name ("." and ".."
// are the directory itself and its parent).
bool KeptForItsName(const SearchRecord& r) {
  const char* n = r.name;
  return (r.attribute & kAttrDirectory) && n[0] == '.' && n[1] != 0 && !(n[1] == '.' && n[2] == 0);
}

CallSite At(std::uint16_t routine, std::uint16_t step, std::uint16_t depth) {
  return CallSite{routine, step, depth};
}

// `failure` left something in `level`'s directory; the first one is kept.
void Note(WalkLevel& level, const Failure& failure) {
  if (!level.failure.happened) level.failure = failure;
}

// `failure` left in `level`'s directory an entry that stays through it
// (the entry it was given, or the directory it could not work in).
void NoteNew(Program& p, WalkLevel& level, const Failure& failure) {
  p.left.Add(failure);
  Note(level, failure);
}

// An operation failed (the switch being off) and what it was given stays,
// unless it is no longer there at all (2).
void NoteUnlessGone(Program& p, WalkLevel& level) {
  if (p.LastError != kErrorFileNotFound) NoteNew(p, level, p.last_failure);
}

// Back up to the parent, the way down having been "depth" levels. If even
// that fails, the walk cannot know where it stands: it stops with the
// report, whatever the switch says.
void BackUp(Program& p, std::uint16_t depth) {
  ChDir(p, "..", 3, At(kFromDescend, 5, depth));
  if (p.LastError != 0) {
    p.left.Add(p.last_failure);  // the directory it stands in stays
    StopWithReport(p, Operation::ChDir, "..", 3, At(kFromDescend, 5, depth));
  }
}

// The next subdirectory of `level`'s directory that counts: a directory
// whose name does not begin with a dot. `name` gets kNameRoom characters.
// What the search passes over for a rule keeps the directory; a search
// that fails leaves what it did not reach.
bool FindSubdirectory(Program& p, WalkLevel& level, char* name, std::uint16_t depth) {
  bool found;
  if (!level.started) {
    level.started = true;
    // Only directories count here: the system may pass over the rest
    // without reading their attributes.
    found = ReadFirstEntry(p, "*.*", 4, kSubdirectorySearch, level.search,
                           At(kFromFindSubdirectory, 1, depth), kAttrDirectory);
  } else {
    found = ReadNextEntry(p, level.search, At(kFromFindSubdirectory, 2, depth));
  }
  for (;;) {
    if (level.search.passed_over) level.kept = true;
    if (!found || Counts(level.search)) break;
    if (KeptForItsName(level.search)) level.kept = true;
    found = ReadNextEntry(p, level.search, At(kFromFindSubdirectory, 2, depth));
  }
  if (found) std::memcpy(name, level.search.name, kNameRoom);
  if (!found && p.LastError != 0) NoteNew(p, level, p.last_failure);
  return found;
}

// The first file of the run is gone, so from here on only a file that
// will not go ends the run. When the walk writes nothing of what it does,
// the layer may now remove ahead what the walk meets next: the rest of
// `files`, the search it is on, then what the searches of the levels above
// lead to, the nearest first.
void RemoveAhead(Program& p, const SearchRecord& files) {
  p.RemovedAhead = true;
  if (p.settings.VerboseMode) return;
  std::vector<std::uint16_t> handles{files.handle};
  // The deepest level is the current directory, whose search has run out.
  for (std::size_t k = p.levels.size() - 1; k-- > 0;) handles.push_back(p.levels[k].search.handle);
  p.services.PurgeAhead(handles.data(), handles.size());
}

// Deletes the files of the current directory, `level`'s; Terminate 6 at
// the first one that will not go.
void DeleteFiles(Program& p, WalkLevel& level, std::uint16_t depth) {
  char path[kPathRoom];
  GetDir(p, 0, path, sizeof path, At(kFromDeleteFiles, 1, depth));
  if (p.LastError != 0) {
    NoteNew(p, level, p.last_failure);  // no path to work on: the files stay
    return;
  }
  // In the root the path is "\" alone; its files show with one backslash.
  const bool root = path[0] == '\\' && path[1] == 0;
  SearchRecord record;
  bool found = ReadFirstEntry(p, "*.*", 4, kFileSearch, record, At(kFromDeleteFiles, 2, depth));
  while (found) {
    // The line is built only to be shown.
    if (p.settings.VerboseMode) {
      MessageText line = JoinMessage(MakeMessage("Deleting File      :"), path, sizeof path);
      if (!root) line = JoinMessage(line, "\\", 1);
      VerboseWriteLine(p, JoinMessage(line, record.name, kNameRoom));
    }
    p.ReportFailures = false;
    Erase(p, record.name, kNameRoom, At(kFromDeleteFiles, 3, depth));
    if (p.LastError != 0) {
      ReleaseSearch(p, record);
      p.left.Add(p.last_failure);
      Terminate(p, kTerminateSystemOrHidden);
    }
    if (!p.RemovedAhead) RemoveAhead(p, record);
    found = ReadNextEntry(p, record, At(kFromDeleteFiles, 4, depth));
  }
  if (p.LastError != 0) NoteNew(p, level, p.last_failure);  // the files not reached stay
}

// Works down from the current directory (the starting directory) and comes
// back to it when no subdirectory is left.
//
// The order is that of a walk which, after each removal, searches the
// parent again from its first entry: the entries before the removed one did
// not count then and do not now. Keeping each level's search open gives the
// same lines in one pass per directory, with memory bounded by the depth,
// and a directory left in place is not found again. The depth needs no cap
// of its own: the current directory's path holds 63 characters, so GetDir
// fails, and the walk backs up, before it goes deeper than 32 levels.
//
// Once failures are no longer reported, a directory that cannot be
// entered, taken, read or removed stays and the walk goes on; each level
// hands up to its parent why its directory stayed: the first failure that
// left something in it, or else a rule.
void Descend(Program& p) {
  std::uint16_t depth = 0;
  p.levels.assign(1, WalkLevel{});
  char name[kNameRoom];
  char path[kPathRoom];
  for (;;) {
    // The name is copied out of the level's record before a new level is
    // added: growing the levels moves every record.
    if (FindSubdirectory(p, p.levels[depth], name, depth)) {
      ChDir(p, name, kNameRoom, At(kFromDescend, 1, depth));
      if (p.LastError != 0) {
        NoteUnlessGone(p, p.levels[depth]);  // not entered: it stays
        continue;
      }
      GetDir(p, 0, path, sizeof path, At(kFromDescend, 2, depth + 1));
      if (p.LastError != 0) {
        // Its path is not known: nothing is done in it, and it stays.
        const Failure failure = p.last_failure;
        BackUp(p, depth + 1);
        NoteNew(p, p.levels[depth], failure);
        continue;
      }
      VerboseWriteLine(p, JoinMessage(MakeMessage("Searching Directory:"), path, sizeof path));
      ++depth;
      p.levels.emplace_back().left_before = p.left.count;
      continue;
    }
    // No subdirectory is left here.
    GetDir(p, 0, path, sizeof path, At(kFromDescend, 3, depth));
    if (depth == 0) return;  // the starting directory: the descent is over
    if (p.LastError != 0) {
      const Failure failure = p.last_failure;
      BackUp(p, depth);
      const WalkLevel done = p.levels.back();
      --depth;
      p.levels.pop_back();
      if (done.failure.happened)
        Note(p.levels[depth], done.failure);
      else
        NoteNew(p, p.levels[depth], failure);
      continue;
    }
    DeleteFiles(p, p.levels[depth], depth);
    BackUp(p, depth);
    VerboseWriteLine(p, JoinMessage(MakeMessage("Removing Directory :"), path, sizeof path));
    const WalkLevel done = p.levels.back();
    --depth;
    p.levels.pop_back();
    p.RemovingKept = done.kept;
    RmDir(p, path, sizeof path, At(kFromDescend, 6, depth));
    p.RemovingKept = false;
    // A directory that is gone, by this removal or before it, left nothing:
    // not even what stayed in it before it went.
    if (p.LastError == 0 || p.LastError == kErrorFileNotFound) {
      p.left.KeepFirst(done.left_before);
      continue;
    }
    WalkLevel& parent = p.levels[depth];
    if (done.failure.happened)
      Note(parent, done.failure);
    else if (done.kept)
      parent.kept = true;
    else
      NoteNew(p, parent, p.last_failure);
  }
}

}  // namespace

void WalkTree(Program& p) {
  Descend(p);
  WalkLevel& start = p.levels[0];
  if (p.settings.CurrentDirectory) DeleteFiles(p, start, 0);
  // Something that the run was asked to remove is still there: the run
  // ends with the report of the failure that first left something behind.
  if (start.failure.happened) StopWithFailure(p, start.failure);
  Terminate(p, kTerminateCompleted);
}

}  // namespace os2
