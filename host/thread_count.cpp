#include "host/thread_count.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace host {
namespace {

constexpr unsigned kMostByDefault = 8;

unsigned OnlineCpus() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 1;
  return std::min(static_cast<unsigned>(std::min<long>(n, kMostByDefault)), kMostByDefault);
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
      if (c < '0' || c > '9') return OnlineCpus();
      n = std::min<unsigned long>(n * 10 + static_cast<unsigned long>(c - '0'), kMostThreads);
    }
    return n == 0 ? OnlineCpus() : static_cast<unsigned>(n);
  }
  return OnlineCpus();
}

}  // namespace host
