#include "os2_walk_model.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "left_reasons.h"

namespace model {
namespace {

constexpr const char* kStart = "\\WORK";
// The current-directory query holds 63 characters of the path below the
// root.
constexpr std::size_t kQueryRoom = 63;

constexpr int kRmDir = 18;
constexpr int kGetDir = 19;

// What standard error says of a failure with `code`: the host's text of
// the error the layer met, and the number.
std::string Reason(int host_errno, int code) {
  return std::string(std::strerror(host_errno)) + " (" + std::to_string(code) + ")";
}

struct Report {
  std::string line;
  int exit_code = 0;
};

struct Os2Walk {
  Tree& t;
  const Os2Run& run;
  Os2Outcome& out;
  bool report_failures = true;  // off from the first erase on
  bool ended = false;           // the run has ended (code 6 or a report)
  bool have_pending = false;
  Report pending;  // the first failure once reports are off
  // For the report of what is left: the failure that stands for a node
  // (its last), and the directories the walk could not look into.
  std::map<int, std::string> failed;
  std::set<int> unreached;

  Entry& at(int n) { return t.nodes[static_cast<std::size_t>(n)]; }

  // \WORK\A\B
  std::string Path(int node) {
    std::string p = kStart;
    const std::string rel = t.Rel(node);
    if (!rel.empty()) p += "\\" + rel;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  // GetDir fails for a path below the root longer than its query holds.
  bool QueryFits(int node) { return Path(node).size() - 1 <= kQueryRoom; }

  void VerboseWriteLine(const std::string& text) { out.lines.push_back(text.substr(0, 80)); }

  bool Listed(int n) { return !at(n).gone && !Unlisted(at(n).name); }

  // The failure report: its line (cut after 80 characters),
  // ERRORINF.$$$ in the current directory, the line on standard error,
  // 160 plus the operation.
  void Stop(const Report& r, int current) {
    out.lines.push_back(r.line.substr(0, 80));
    out.err = "Runtime Error - ERRORINF.$$$ Created\r\n";
    out.exit_code = r.exit_code;
    out.errorinf_dir = current;
    ended = true;
  }

  // A failure while reports are on ends the run at once; afterwards the
  // first one is kept for the end of the walk.
  void Fail(const std::string& prefix, const std::string& name, int code, int operation,
            int current) {
    const Report r{prefix + name + ". Dos Error Code " + std::to_string(code), 160 + operation};
    if (report_failures) {
      Stop(r, current);
    } else if (!have_pending) {
      have_pending = true;
      pending = r;
    }
  }

  // Attribute 0x12: directories and hidden ones, never a system one; dot
  // names never count. A directory the walk has left in place after a
  // failure is passed over.
  int FindSubdirectory(int dir) {
    for (int c : at(dir).children) {
      const Entry& e = at(c);
      if (!Listed(c) || e.kind != Kind::Dir) continue;
      if (e.system || DotName(e.name) || e.given_up) continue;
      return c;
    }
    return -1;
  }

  // What a rule keeps, the start's own files aside (the removal of a
  // directory never meets them), and every directory above one of these.
  bool KeptByRule(int n) {
    const Entry& e = at(n);
    if (!Os2Rule(e, /*current_directory=*/true).empty()) return true;
    if (e.kind != Kind::Dir) return false;
    for (int c : e.children)
      if (!at(c).gone && KeptByRule(c)) return true;
    return false;
  }

  // Attribute 0x27: every entry that is not a directory, dot names
  // included. The first refused erase (read-only, hidden, system) ends the
  // run with code 6.
  void DeleteFiles(int dir) {
    const std::string path = Path(dir);
    for (int c : at(dir).children) {
      Entry& e = at(c);
      if (!Listed(c) || e.kind == Kind::Dir) continue;
      VerboseWriteLine("Deleting File      :" + path + "\\" + e.name);
      report_failures = false;
      const bool fault = !run.failing_unlink.empty() && e.name == run.failing_unlink;
      if (e.read_only || e.hidden || e.system || fault) {
        out.lines.push_back("");
        out.lines.push_back("** Error: SYSTEM or HIDDEN files exist **");
        out.lines.push_back("          Please set their attibute to NORMAL before to proceed");
        out.exit_code = 6;
        ended = true;
        std::string words;
        for (const auto& [set, word] :
             {std::pair{e.read_only, "read-only"}, std::pair{e.hidden, "hidden"},
              std::pair{e.system, "system"}})
          if (set) words += std::string(words.empty() ? "" : ", ") + word;
        out.failed.push_back({t.Rel(c), fault ? Reason(EIO, run.failing_error) : words});
        // A refusal by the attributes is the host's access refusal.
        failed[c] = fault ? FailedReason("EIO", run.failing_error) : FailedReason("EACCES", 5);
        return;
      }
      e.gone = true;
    }
  }

  // The error number of removing `dir`, 0 when it goes.
  int RemoveError(int dir) {
    if (!run.failing_rmdir.empty() && at(dir).name == run.failing_rmdir) return run.failing_error;
    return t.Empty(dir) ? 0 : 5;
  }

  void Descent() {
    int cur = 0;
    while (!ended) {
      const int sub = FindSubdirectory(cur);
      if (sub >= 0) {
        ++at(sub).entered;
        if (!QueryFits(sub)) {
          // Entered, but its path cannot be taken: reported at once, or
          // the directory is left and the walk goes back up.
          out.failed.push_back({t.Rel(sub), Reason(ENAMETOOLONG, 111)});
          failed[sub] = FailedReason("ENAMETOOLONG", 111);
          unreached.insert(sub);
          Fail("GetDir: ", "", 111, kGetDir, sub);
          at(sub).given_up = true;
          continue;
        }
        cur = sub;
        VerboseWriteLine("Searching Directory:" + Path(cur));
        continue;
      }
      if (cur == 0) return;
      DeleteFiles(cur);
      if (ended) return;
      const std::string p = Path(cur);
      const int left = cur;
      cur = at(cur).parent;
      VerboseWriteLine("Removing Directory :" + p);
      if (const int code = RemoveError(left)) {
        at(left).given_up = true;
        failed[left] = FailedReason(code == 5 ? "ENOTEMPTY" : "EIO", code);
        // What stays by a rule is no failure once reports are off; a
        // directory that holds what stays is named by what it holds.
        if (t.Empty(left))
          out.failed.push_back({t.Rel(left), Reason(code == 5 ? ENOTEMPTY : EIO, code)});
        if (report_failures || !KeptByRule(left)) Fail("RmDir: ", p, code, kRmDir, cur);
        continue;
      }
      at(left).gone = true;
    }
  }

  void WalkTree() {
    while (!ended && FindSubdirectory(0) >= 0) Descent();
    if (ended) return;
    if (run.current_directory) DeleteFiles(0);
    if (ended) return;
    if (have_pending) {
      Stop(pending, 0);
      out.reported_after_walk = true;
      return;
    }
    out.lines.push_back("");
    out.lines.push_back("** Processing Completed **");
  }
};

}  // namespace

std::string Os2Rule(const Entry& e, bool current_directory) {
  // A name holding '\' or ':' is never listed, so no search of the walk
  // sees what else it is.
  if (e.kind == Kind::Dir && DotName(e.name)) return "dot-name";
  if (Unlisted(e.name)) return "unlistable-name";
  if (e.kind == Kind::Dir) return e.system ? "system-directory" : "";
  return e.parent == 0 && !current_directory ? "own-file" : "";
}

Os2Outcome Os2Model(Tree& tree, const Os2Run& run) {
  Os2Outcome out;
  Os2Walk w{tree, run, out, true, false, false, {}, {}, {}};
  w.VerboseWriteLine(std::string("Starting Directory:") + kStart);
  w.VerboseWriteLine("");
  w.WalkTree();
  // The report is written after the failure report's ERRORINF.$$$, which
  // lies where the walk was: it is judged as any file there.
  Tree left = tree;
  if (out.errorinf_dir >= 0) {
    Entry error_file;
    error_file.name = "ERRORINF.$$$";
    left.Add(out.errorinf_dir, error_file);
  }
  LeftCauses causes{[&run](const Entry& e) { return Os2Rule(e, run.current_directory); }, w.failed,
                    w.unreached};
  out.reasons = LeftReasons(left, causes);
  return out;
}

}  // namespace model
