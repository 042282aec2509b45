#include "harness/run.h"

#include <utility>

#include "harness/run_stages.h"
#include "harness/tree.h"

namespace harness {

std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

std::string Describe(const RunResult& r) {
  if (r.timed_out) return "timed out";
  if (r.signal) return "signal " + std::to_string(r.signal);
  return "exit " + std::to_string(r.exit_code);
}

std::string ShieldHost(RunSpec& job) {
  job.as_user = true;
  std::string why = ReadOnlyHostRefused();
  job.read_only_host = why.empty();
  return why;
}

// The stages, in run_setup.cpp, run_child.cpp, run_pump.cpp and
// run_collect.cpp, hand each other the plain structs of run_stages.h.
RunResult RunProgram(const RunSpec& job) {
  // A purge started in whatever directory the test binary happens to run in
  // would empty that directory: every run names where it starts.
  if (job.cwd.empty()) throw FixtureError("RunSpec.cwd is empty: say where the program starts");
  RunSetup setup = SetUpRun(job);
  pid_t pid = SpawnChild(job, setup);
  Pumped pumped = PumpRun(job, pid, setup);
  return CollectRun(job, pid, setup, std::move(pumped));
}

}  // namespace harness
