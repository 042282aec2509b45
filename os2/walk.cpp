#include "os2/walk.h"

#include <cstring>

#include "os2/console.h"
#include "os2/message.h"
#include "os2/state.h"
#include "os2/terminate.h"

namespace os2 {
namespace {

constexpr std::uint8_t kSubdirectorySearch = kAttrDirectory | kAttrHidden;  // 0x12
constexpr std::uint8_t kFileSearch =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;  // 0x27

WalkLevel g_levels[kMaxWalkDepth + 1];

bool Counts(const SearchRecord& r) { return (r.attribute & kAttrDirectory) && r.name[0] != '.'; }

CallSite At(std::uint16_t routine, std::uint16_t step, std::uint16_t depth) {
  return CallSite{routine, step, depth};
}

// Back up to the parent, the way down having been "depth" levels. If even
// that fails, the walk cannot know where it stands: it stops with the
// report, whatever the switch says.
void BackUp(std::uint16_t depth) {
  ChDir("..", 3, At(kFromDescend, 5, depth));
  if (LastError() != 0) StopWithReport(Operation::ChDir, "..", 3, At(kFromDescend, 5, depth));
}

}  // namespace

bool FindSubdirectory(WalkLevel& level, char* name, std::uint16_t depth) {
  bool found;
  if (!level.started) {
    level.started = true;
    // Only directories count here: the system may pass over the rest
    // without reading their attributes.
    found = ReadFirstEntry("*.*", 4, kSubdirectorySearch, level.search,
                           At(kFromFindSubdirectory, 1, depth), kAttrDirectory);
  } else {
    found = ReadNextEntry(level.search, At(kFromFindSubdirectory, 2, depth));
  }
  while (found && !Counts(level.search))
    found = ReadNextEntry(level.search, At(kFromFindSubdirectory, 2, depth));
  if (found) std::memcpy(name, level.search.name, kNameRoom);
  return found;
}

void DeleteFiles(std::uint16_t depth) {
  char path[kPathRoom];
  GetDir(0, path, sizeof path, At(kFromDeleteFiles, 1, depth));
  if (LastError() != 0) return;  // no path to work on: the files stay
  // In the root the path is "\" alone; its files show with one backslash.
  const bool root = path[0] == '\\' && path[1] == 0;
  SearchRecord record;
  bool found = ReadFirstEntry("*.*", 4, kFileSearch, record, At(kFromDeleteFiles, 2, depth));
  while (found) {
    MessageText line = JoinMessage(MakeMessage("Deleting File      :"), path, sizeof path);
    if (!root) line = JoinMessage(line, "\\", 1);
    VerboseWriteLine(JoinMessage(line, record.name, kNameRoom));
    ReportFailuresOff();
    Erase(record.name, kNameRoom, At(kFromDeleteFiles, 3, depth));
    if (LastError() != 0) {
      ReleaseSearch(record);
      Terminate(kTerminateSystemOrHidden);
    }
    found = ReadNextEntry(record, At(kFromDeleteFiles, 4, depth));
  }
}

// The order is that of a walk which, after each removal, searches the
// parent again from its first entry: the entries before the removed one did
// not count then and do not now. Keeping each level's search open gives the
// same lines in one pass per directory, with memory bounded by the depth,
// and a directory left in place is not found again.
void Descend() {
  std::uint16_t depth = 0;
  g_levels[0] = WalkLevel{};
  char name[kNameRoom];
  char path[kPathRoom];
  for (;;) {
    WalkLevel& level = g_levels[depth];
    if (FindSubdirectory(level, name, depth)) {
      if (depth == kMaxWalkDepth) continue;  // too deep to enter: it stays
      ChDir(name, kNameRoom, At(kFromDescend, 1, depth));
      if (LastError() != 0) continue;  // not entered: it stays
      GetDir(0, path, sizeof path, At(kFromDescend, 2, depth + 1));
      if (LastError() != 0) {
        // Its path is not known: nothing is done in it.
        BackUp(depth + 1);
        continue;
      }
      VerboseWriteLine(JoinMessage(MakeMessage("Searching Directory:"), path, sizeof path));
      ++depth;
      g_levels[depth] = WalkLevel{};
      continue;
    }
    // No subdirectory is left here.
    GetDir(0, path, sizeof path, At(kFromDescend, 3, depth));
    if (depth == 0) return;  // the starting directory: the descent is over
    if (LastError() != 0) {
      BackUp(depth);
      --depth;
      continue;
    }
    DeleteFiles(depth);
    BackUp(depth);
    VerboseWriteLine(JoinMessage(MakeMessage("Removing Directory :"), path, sizeof path));
    --depth;
    RmDir(path, sizeof path, At(kFromDescend, 6, depth));
    // A directory that cannot be removed (once failures are no longer
    // reported) stays, and the walk goes on with the next one.
  }
}

void WalkTree() {
  Descend();
  if (g_settings.CurrentDirectory) DeleteFiles(0);
  Terminate(kTerminateCompleted);
}

}  // namespace os2
