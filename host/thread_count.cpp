#include "host/thread_count.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace host {
namespace {

// Twice the processors online, at most kMostThreads: much of a purge's
// time is spent waiting for the disk (the journal, the discard of what a
// removal frees), and the waits of more threads than processors overlap.
unsigned ByDefault() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 2;
  return static_cast<unsigned>(std::min<long>(2 * n, kMostThreads));
}

}  // namespace

unsigned ThreadCount(const std::vector<std::string>& environment) {
  constexpr std::string_view kName = "PURGDIR_THREADS=";
  for (const std::string& entry : environment) {
    const std::string_view e(entry);
    if (e.substr(0, kName.size()) != kName) continue;
    const std::string_view value = e.substr(kName.size());
    if (value.empty()) break;
    unsigned long n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return ByDefault();
      n = std::min<unsigned long>(n * 10 + static_cast<unsigned long>(c - '0'), kMostThreads);
    }
    return n == 0 ? ByDefault() : static_cast<unsigned>(n);
  }
  return ByDefault();
}

}  // namespace host
