#include "dos/statistics.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/walk.h"

namespace dos {
namespace {

struct CountLevel {
  SearchRecord search;
  bool counts_files = false;  // not the starting directory, or -c given
};

// Right-aligned in 12 columns; a longer number is written whole.
std::string Number12(std::uint64_t value) {
  std::string s = std::to_string(value);
  if (s.size() < 12) s.insert(0, 12 - s.size(), ' ');
  return s;
}

// Counts the current directory and everything below it into the counters
// of `p`; returns in the directory it started in. A subdirectory that cannot
// be entered is counted as a directory, its contents are not, and the count
// goes on with its next sibling; the failure stays in PendingIoError for the
// next check point. So does a search that fails (its directory cannot be
// opened or read): what it did not reach is not counted.
void CountTree(Program& p) {
  std::vector<CountLevel> levels;
  std::string path;
  auto begin_level = [&]() {
    levels.emplace_back();
    FullPath(p, path);
    levels.back().counts_files = p.settings.CurrentDirectory || path != p.StartingDirectory;
    return p.services.FindFirst("*.*", kAnyEntry, SearchDetail::Sizes, levels.back().search);
  };
  Error e = begin_level();
  for (;;) {
    if (e) {  // this level has run out
      if (e != kNoMoreFiles && e != kFileNotFound) RecordFileError(p, e);
      if (levels.size() == 1) return;
      Error up = p.services.ChangeDirectory("..");
      if (up) {
        RecordFileError(p, up);
        return;
      }
      levels.pop_back();
      e = p.services.FindNext(levels.back().search);
      continue;
    }
    CountLevel& top = levels.back();
    const SearchRecord& entry = top.search;
    if (entry.name[0] == '.' || (entry.attribute & kVolumeLabel)) {
      // dot names and the volume label count for nothing
    } else if (entry.attribute & kDirectory) {
      Error in = p.services.ChangeDirectory(entry.name);
      ++p.DirectoriesToRemove;
      if (in) {
        RecordFileError(p, in);
      } else {
        e = begin_level();
        continue;
      }
    } else if (top.counts_files) {
      // 64-bit counters: today's trees hold more files than 16 bits count
      // and more bytes than 32 bits sum, and the second question rests on
      // these numbers.
      ++p.FilesToDelete;
      p.BytesToRecover += entry.size;
    }
    e = p.services.FindNext(top.search);
  }
}

}  // namespace

void ShowStatistics(Program& p) {
  VerboseWrite(p, "Computing pre-process statistics...");
  CountTree(p);
  VerboseWriteLine(p, " Completed.");
  VerboseWriteLine(p, "");
  WriteLine(p, "Result if running PURGDIR");
  // Code C4h is the horizontal line of the old console; a UTF-8 terminal
  // shows the same line as U+2500.
  std::string rule;
  for (int i = 0; i < 25; ++i) rule += p.services.TerminalIsUtf8() ? "\xe2\x94\x80" : "\xc4";
  WriteLine(p, rule);
  WriteLine(p, "To be deleted  :" + Number12(p.FilesToDelete) + " Files");
  WriteLine(p, "To be removed  :" + Number12(p.DirectoriesToRemove) + " Directories");
  WriteLine(p, "To be recovered:" + Number12(p.BytesToRecover) + " Bytes");
}

}  // namespace dos
