// A failure of a file operation: which operation, where it was called
// from, the system's error code and the name it was given. While failure
// reports are on, a failure is reported at once; once they are off, the
// layer keeps the latest one and the walk keeps the first one that left
// something behind, to report when the walk is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os2/services/services.h"

namespace os2 {

// The operations, by the number their exit code is made from (160 + n).
enum class Operation : std::uint16_t {
  Erase = 14,
  ChDir = 16,
  RmDir = 18,
  GetDir = 19,
  ReadFirstEntry = 20,
  ReadNextEntry = 21,
};

// Where an operation is called from, written into ERRORINF.$$$ as
// "RRRR/SSSS:DDDD": the calling routine, the step within it and the depth
// of the walk below the starting directory.
inline constexpr std::uint16_t kFromDriver = 1;
inline constexpr std::uint16_t kFromDescend = 2;
inline constexpr std::uint16_t kFromFindSubdirectory = 3;
inline constexpr std::uint16_t kFromDeleteFiles = 4;
struct CallSite {
  std::uint16_t routine = 0;
  std::uint16_t step = 0;
  std::uint16_t depth = 0;
};

struct Failure {
  bool happened = false;  // false: no failure is held
  Operation operation = Operation::Erase;
  CallSite at;
  Error code = kNoError;
  std::string name;      // as the report shows it after the prefix
  std::uint32_t id = 0;  // the layer's name for it (Services::LastFailure)
};

// The entries that stay because an operation on them failed, in the
// walk's order: the layer's names of the first ten, and how many in all.
struct LeftEntries {
  static constexpr std::size_t kNamed = 10;
  std::vector<std::uint32_t> first;
  std::size_t count = 0;

  void Add(const Failure& failure) {
    if (first.size() < kNamed) first.push_back(failure.id);
    ++count;
  }
  // Takes back what was added after the first `kept` entries.
  void KeepFirst(std::size_t kept) {
    if (kept >= count) return;
    count = kept;
    if (first.size() > kept) first.resize(kept);
  }
};

}  // namespace os2
