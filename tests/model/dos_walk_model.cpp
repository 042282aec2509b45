#include "dos_walk_model.h"

#include <cstdio>

#include "left_reasons.h"

namespace model {
namespace {

constexpr const char* kStart = "C:\\WORK";

// One failed operation: the entry it failed on, the host's error and the
// error number.
struct Failure {
  int node;
  const char* host_error;
  int number;
};

struct DosWalk {
  Tree& t;
  const DosRun& run;
  std::vector<std::string>& lines;
  std::vector<Failure> failures;

  Entry& at(int n) { return t.nodes[static_cast<std::size_t>(n)]; }

  // The current directory's full path in the form of the starting
  // directory: C:\WORK\A\B.
  std::string Path(int node) {
    std::string p = kStart;
    const std::string rel = t.Rel(node);
    if (!rel.empty()) p += "\\" + rel;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  // Verbose lines are cut after their 80th character.
  void VerboseWriteLine(const std::string& text) { lines.push_back(text.substr(0, 80)); }

  // What a search of a directory lists at all: entries still there whose
  // names the platform's paths can carry.
  bool Listed(int n) { return !at(n).gone && !Unlisted(at(n).name); }

  // Mask 10h: ordinary subdirectories only (no hidden or system bit), never
  // a dot name. A subdirectory entered twice already is passed over: the
  // walk gives up on it (its removal failed on both visits), so that it
  // ends.
  int FindSubdirectory(int dir) {
    for (int c : at(dir).children) {
      const Entry& e = at(c);
      if (!Listed(c) || e.kind != Kind::Dir) continue;
      if (e.hidden || e.system || DotName(e.name)) continue;
      if (e.entered >= 2) continue;
      return c;
    }
    return -1;
  }

  // Setting attributes to 20h: read-only, hidden and system go; the
  // record becomes archive alone, and a file's owner gets write permission
  // back where it had none of the write bits.
  void ClearAttributes(int n) {
    Entry& e = at(n);
    e.read_only = e.hidden = e.system = false;
    e.record = "0x20";
    if ((e.mode & 0222) == 0) e.mode |= 0200;
  }

  // Whether deleting file `n` fails (an injected fault), recorded when so.
  bool DeleteFails(int n) {
    if (run.failing_unlink.empty() || at(n).name != run.failing_unlink) return false;
    failures.push_back({n, "EIO", run.failing_error});
    return true;
  }

  // The wildcard delete: every ordinary file of the directory (not
  // read-only, hidden or system; links are files), dot names and names
  // that cannot be listed aside. Tells whether it deleted any.
  bool TurboDelete(int dir) {
    bool any = false;
    for (int c : at(dir).children) {
      Entry& e = at(c);
      if (!Listed(c) || DotName(e.name) || e.kind == Kind::Dir) continue;
      if (e.read_only || e.hidden || e.system) continue;
      if (DeleteFails(c)) continue;
      e.gone = true;
      any = true;
    }
    return any;
  }

  void DeleteFiles(int dir, const std::string& path) {
    if (run.turbo && !TurboDelete(dir)) VerboseWriteLine("Turbo for nothing!");
    // Mask 3Fh: every entry still there, subdirectories that were not
    // entered included.
    for (int c : at(dir).children) {
      if (!Listed(c) || DotName(at(c).name)) continue;
      Entry& e = at(c);
      if (e.read_only || e.hidden || e.system) ClearAttributes(c);
      VerboseWriteLine("Deleting File      :" + path + "\\" + e.name);
      // The delete of a directory always fails; that is no failure of
      // something the run was asked to remove (its own removal says).
      if (e.kind != Kind::Dir && !DeleteFails(c)) e.gone = true;
    }
  }

  void RemoveDirectory(int dir) {
    Entry& e = at(dir);
    if (!run.failing_rmdir.empty() && e.name == run.failing_rmdir) {
      failures.push_back({dir, "EIO", run.failing_error});
      return;
    }
    if (!t.Empty(dir)) {
      failures.push_back({dir, "ENOTEMPTY", 5});  // not empty: access denied
      return;
    }
    e.gone = true;
  }

  // Down into the first subdirectory each search finds; when a directory
  // has none left, delete its files, go up and remove it; then search the
  // parent again from its first entry. Ends back in the start.
  void Descent() {
    int cur = 0;
    for (;;) {
      const int sub = FindSubdirectory(cur);
      if (sub >= 0) {
        ++at(sub).entered;
        cur = sub;
        VerboseWriteLine("Searching Directory:" + Path(cur));
        continue;
      }
      if (cur == 0) return;
      const std::string p = Path(cur);
      DeleteFiles(cur, p);
      const int left = cur;
      cur = at(cur).parent;
      VerboseWriteLine("Removing Directory :" + p);
      RemoveDirectory(left);
    }
  }

  void WalkTree() {
    while (FindSubdirectory(0) >= 0) Descent();
    if (run.current_directory) DeleteFiles(0, kStart);
  }

  // What a rule keeps on purpose, and every directory above one of these.
  bool KeptByRule(int n) {
    const Entry& e = at(n);
    if (!DosRule(e, run.current_directory).empty()) return true;
    if (e.kind == Kind::Dir)
      for (int c : e.children)
        if (!at(c).gone && KeptByRule(c)) return true;
    return false;
  }

  // The first failure that left behind something the run was asked to
  // remove; 0 when there is none. Only the last attempt on an entry counts:
  // a later visit either made good what failed before, or failed itself,
  // and then its failure is the one that left the entry there.
  int FailureLeftBehind() {
    for (std::size_t i = 0; i < failures.size(); ++i) {
      const Failure& f = failures[i];
      bool tried_again = false;
      for (std::size_t j = i + 1; j < failures.size(); ++j)
        tried_again |= failures[j].node == f.node;
      if (!tried_again && !at(f.node).gone && !KeptByRule(f.node)) return f.number;
    }
    return 0;
  }

  // The entries that stay through their own failures, in the order of
  // their last attempts.
  std::vector<FailedEntry> FailedEntries() {
    std::vector<FailedEntry> entries;
    for (std::size_t i = 0; i < failures.size(); ++i) {
      const Failure& f = failures[i];
      bool tried_again = false;
      for (std::size_t j = i + 1; j < failures.size(); ++j)
        tried_again |= failures[j].node == f.node;
      if (tried_again || at(f.node).gone || KeptByRule(f.node)) continue;
      if (at(f.node).kind == Kind::Dir && !t.Empty(f.node)) continue;  // it holds what stays
      entries.push_back({t.Rel(f.node), f.number});
    }
    return entries;
  }

  // Why each entry left is there: the failure that stands for a node is
  // its last one.
  std::map<std::string, std::string> Reasons() {
    LeftCauses causes;
    causes.rule = [this](const Entry& e) { return DosRule(e, run.current_directory); };
    for (const Failure& f : failures) causes.failed[f.node] = FailedReason(f.host_error, f.number);
    return LeftReasons(t, causes);
  }

  // The statistics: every entry but dot names (and names no search lists),
  // hidden and system ones included; the start's own files only with -c.
  void CountTree(int dir, int& files, int& directories, long& bytes) {
    for (int c : at(dir).children) {
      const Entry& e = at(c);
      if (!Listed(c) || DotName(e.name)) continue;
      if (e.kind == Kind::Dir) {
        ++directories;
        CountTree(c, files, directories, bytes);
      } else if (dir != 0 || run.current_directory) {
        ++files;
        bytes += e.size;
      }
    }
  }

  void ShowStatistics() {
    int files = 0, directories = 0;
    long bytes = 0;
    CountTree(0, files, directories, bytes);
    VerboseWriteLine("Computing pre-process statistics... Completed.");
    VerboseWriteLine("");
    auto line = [](const char* label, long n, const char* what) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s%12ld %s", label, n, what);
      return std::string(buf);
    };
    lines.push_back("Result if running PURGDIR");
    lines.push_back(std::string(25, '\xC4'));
    lines.push_back(line("To be deleted  :", files, "Files"));
    lines.push_back(line("To be removed  :", directories, "Directories"));
    lines.push_back(line("To be recovered:", bytes, "Bytes"));
  }
};

}  // namespace

std::string DosRule(const Entry& e, bool current_directory) {
  // The names that no search of the walk sees come first: dot names are
  // never touched, and a name holding '\' or ':' is never listed.
  if (DotName(e.name)) return "dot-name";
  if (Unlisted(e.name)) return "unlistable-name";
  if (e.parent != 0) return "";
  // The start's hidden and system subdirectories, by the attributes they
  // had when the run began (-c clears them when it deletes the start's
  // files, after the walk).
  if (e.kind == Kind::Dir) return e.hidden_at_start ? "start-subdirectory" : "";
  return current_directory ? "" : "own-file";
}

DosOutcome DosModel(Tree& tree, const DosRun& run) {
  DosOutcome out;
  DosWalk w{tree, run, out.lines, {}};
  if (run.turbo) w.VerboseWriteLine("You can turn Turbo mode OFF for more Verbose output...");
  if (run.answer)
    out.lines.push_back("Are you sure you want to delete all sub-directories and files (y/n)?");
  if (run.turbo) w.VerboseWriteLine("TURBO mode ON!");
  w.VerboseWriteLine(std::string("Starting Directory:") + kStart);
  w.VerboseWriteLine("");
  if (run.answer) {
    w.ShowStatistics();
    out.lines.push_back("Are you still sure (y/n)?");
  }
  w.WalkTree();
  out.reasons = w.Reasons();
  // The check point after the walk: something left because an operation
  // failed ends the run with that failure's runtime error.
  if (const int number = w.FailureLeftBehind()) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Runtime error %03d at 0010:0001.", number);
    out.lines.push_back(buf);
    out.exit_code = number;
    out.failed = w.FailedEntries();
    return out;
  }
  out.lines.push_back("");
  out.lines.push_back("** Processing Completed **");
  return out;
}

}  // namespace model
