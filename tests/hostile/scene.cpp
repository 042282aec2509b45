/*
 * Lays out a temporary drive with a tree to purge and canaries around it, runs one edition's
 * program there and reads back what remains. A test fills root/WORK, then Run completes the job's
 * environment, preloads and fault log and hands it to the harness. Afterwards Left shows what is
 * inside root/WORK and Outside the rest. LogRemovers must change a job before it goes to Run,
 * which takes its own copy.
 */
#include "scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "faults.h"
#include "removers.h"

namespace hostile {

const Edition kDos{"Dos", PURGDIR_DOS};
const Edition kOs2{"Os2", PURGDIR_OS2};

Scene::Scene() {
  harness::MakeTree(tmp_.path(), {"root/WORK/", "root/KEEP/canary=keep", "out/canary=out",
                                  "out/KEEP/canary=out2"});
}

// Kept in step with the constructor's layout and in snapshot order, as tests compare it whole with
// Outside().
std::vector<std::string> Scene::Canaries() {
  return {"out/",  "out/KEEP/",  "out/KEEP/canary",  "out/canary",
          "root/", "root/KEEP/", "root/KEEP/canary", "root/WORK/"};
}

std::vector<std::string> Scene::Outside() const {
  std::vector<std::string> all = harness::Snapshot(tmp_.path());
  // The entry root/WORK/ itself stays in the list, so a run that removed its starting directory
  // shows as a difference.
  std::erase_if(
      all, [](const std::string& e) { return e.rfind("root/WORK/", 0) == 0 && e != "root/WORK/"; });
  std::erase(all, "fault.log");
  std::erase(all, "removers.log");
  return all;
}

std::string Scene::WithoutBase(std::string text) const {
  for (std::size_t at = 0; (at = text.find(base(), at)) != std::string::npos;)
    text.replace(at, base().size(), "BASE");
  return text;
}

harness::RunResult Scene::Run(const Edition& edition, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& faults,
                              harness::RunSpec job) const {
  // Program, arguments and directory replace whatever the caller's job held; its input and other
  // variables stay.
  job.program = edition.program;
  job.args = args;
  job.cwd = work();
  job.env["PURGDIR_ROOT"] = root();
  if (!faults.empty()) {
    // After what the job preloads itself (the removers library).
    std::string& preload = job.env["LD_PRELOAD"];
    preload = preload.empty() ? PURGDIR_FAULTS_LIB : preload + ":" + PURGDIR_FAULTS_LIB;
    job.env[faults::kLog] = tmp_ / "fault.log";
    // The library appends to its log as the program's user: as the
    // ordinary user, the log must be that user's.
    if (!harness::Exists(tmp_ / "fault.log")) harness::MakeFile(tmp_ / "fault.log");
    job.user_extras.push_back(tmp_ / "fault.log");
    for (const auto& [k, v] : faults) job.env[k] = v;
    // Under ThreadSanitizer, what the preloaded library does is no report
    // of the program's.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    if (tsan != nullptr && !job.env.count("TSAN_OPTIONS"))
      job.env["TSAN_OPTIONS"] =
          std::string(tsan) + ":suppressions=" + PURGDIR_FAULTS_TSAN_SUPPRESSIONS;
  }
  return harness::RunProgram(job);
}

void Scene::LogRemovers(harness::RunSpec& job) const {
  std::string& preload = job.env["LD_PRELOAD"];
  // Goes in front of what is already preloaded, while Run puts the fault library last, so the
  // removers library comes first.
  preload = preload.empty() ? PURGDIR_REMOVERS_LIB : PURGDIR_REMOVERS_LIB + (":" + preload);
  job.env[removers::kRemoversLog] = tmp_ / "removers.log";
  if (!harness::Exists(tmp_ / "removers.log")) harness::MakeFile(tmp_ / "removers.log");
  job.user_extras.push_back(tmp_ / "removers.log");
}

int Scene::OtherRemovers() const { return removers::OtherRemovers(tmp_ / "removers.log"); }

std::string Scene::FaultLog() const {
  return harness::Exists(tmp_ / "fault.log") ? harness::ReadFile(tmp_ / "fault.log") : "";
}

std::vector<std::string> Left(const Scene& s) { return harness::Snapshot(s.work()); }

std::string DosLeftBehind(int number) {
  char line[40];
  // Padded to three digits: 5 gives "Runtime error 005 at 0010:0001.", 33 characters with the line
  // end.
  std::snprintf(line, sizeof line, "Runtime error %03d at 0010:0001.\r\n", number);
  return line;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first, since the unsigned subtraction would wrap for a tail longer than
  // the text.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace hostile
