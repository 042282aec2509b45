#include "dos/walk.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos/console.h"

namespace dos {
namespace {

// One directory of the walk's current chain: its search for subdirectories
// goes on where it stopped when the walk comes back up to it.
struct WalkLevel {
  SearchRecord search;
  bool started = false;
  bool second_visit = false;
  // The subdirectories whose removal failed and that were visited once more
  // at once: they have had both their visits, and a second visit of this
  // directory passes over them. So no directory is entered more than twice,
  // however deep the directories that stay.
  std::set<std::string> spent;
};

// Enters a subdirectory and reports it. A directory that cannot be entered
// is left in place and the search of its parent goes on. `name` is a copy:
// the caller's name lives in a level of `levels`, which this may grow.
// `spent` is what a second visit knows from the first.
void Enter(Program& p, std::vector<WalkLevel>& levels, const std::string name, bool second_visit,
           std::string& path, std::set<std::string> spent = {}) {
  Error e = p.services.ChangeDirectory(name.c_str());
  if (e) {
    RecordFileError(p, e);
    return;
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
}

// The file control block of the wildcard delete: default drive, any name,
// any extension.
Fcb MakeTurboFcb() {
  Fcb f;
  f.bytes[0] = 0;
  for (int i = 1; i <= 11; ++i) f.bytes[i] = '?';
  return f;
}

// Goes on with the level's search (started afresh when it has not started)
// to the next subdirectory that is not a dot name and has not had both its
// visits; false when the search runs out.
bool FindSubdirectory(Program& p, WalkLevel& level) {
  SearchRecord& search = level.search;
  Error e = level.started
                ? p.services.FindNext(search)
                : p.services.FindFirst("*.*", kDirectory, SearchDetail::DirectoriesOnly, search);
  level.started = true;
  while (!e) {
    if ((search.attribute & kDirectory) && search.name[0] != '.' &&
        !level.spent.contains(search.name))
      return true;
    e = p.services.FindNext(search);
  }
  return false;
}

// Deletes the files of the current directory; `path` is its full path, for
// the messages.
void DeleteFiles(Program& p, const Fcb& TurboFcb, const std::string& path) {
  if (p.settings.TurboMode) {
    if (p.services.WildcardDelete(TurboFcb) != 0) VerboseWriteLine(p, "Turbo for nothing!");
  }
  // A root directory's path ends in its backslash already: one is enough.
  const bool need_separator = path.empty() || path.back() != '\\';
  SearchRecord entry;
  Error e = p.services.FindFirst("*.*", kAnyEntry, SearchDetail::Attributes, entry);
  while (!e) {
    if (entry.name[0] != '.' && !(entry.attribute & kVolumeLabel)) {
      if (entry.attribute & (kReadOnly | kHidden | kSystem))
        p.services.SetAttributes(entry.name, kArchive);
      if (VerboseShown(p)) {
        p.line.assign("Deleting File      :");
        AppendShown(p.line, path);
        if (need_separator) p.line += '\\';
        AppendShown(p.line, entry.name);
        VerboseWriteComposedLine(p);
      }
      RecordFileError(p, p.services.DeleteFile(entry.name));
    }
    e = p.services.FindNext(entry);
  }
}

}  // namespace

void FullPath(Program& p, std::string& out) {
  std::string below;
  Error e = p.services.CurrentDirectory(0, below);
  out.assign(1, static_cast<char>('A' + p.services.CurrentDrive()));
  out += ":\\";
  if (!e) out += below;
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
void WalkTree(Program& p) {
  const Fcb TurboFcb = MakeTurboFcb();
  std::vector<WalkLevel> levels(1);
  std::string path;
  for (;;) {
    WalkLevel& top = levels.back();
    if (FindSubdirectory(p, top)) {
      Enter(p, levels, top.search.name, false, path);
      continue;
    }
    if (levels.size() == 1) break;  // back in the starting directory
    FullPath(p, path);
    DeleteFiles(p, TurboFcb, path);
    Error up = p.services.ChangeDirectory("..");
    if (up) {
      // The way back up is not the way the walk came down: stop here
      // rather than act on a directory reached some other way.
      RecordFileError(p, up);
      return;
    }
    if (VerboseShown(p)) {
      p.line.assign("Removing Directory :");
      AppendShown(p.line, path);
      VerboseWriteComposedLine(p);
    }
    Error removed = p.services.RemoveDirectory(path.c_str());
    const bool was_second_visit = levels.back().second_visit;
    std::set<std::string> spent = std::move(levels.back().spent);
    levels.pop_back();
    if (removed) {
      RecordFileError(p, removed);
      if (!was_second_visit) {
        const std::string name = levels.back().search.name;
        levels.back().spent.insert(name);
        Enter(p, levels, name, true, path, std::move(spent));
      }
    }
  }
  if (p.settings.CurrentDirectory) DeleteFiles(p, TurboFcb, p.StartingDirectory);
}

}  // namespace dos
