#include "real_tree_rules.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace hostile {
namespace {

using harness::Manifest;
using harness::ManifestEntry;
using harness::RebuildOptions;

// The manifest as a tree: node 0 is the starting directory (the manifest's
// top), node i + 1 is entry i. Parents come before their children.
struct Node {
  const ManifestEntry* entry = nullptr;  // null for the starting directory
  std::string name;
  int parent = -1;
  std::vector<int> children;  // in manifest order
};

std::vector<Node> Nodes(const Manifest& m) {
  std::vector<Node> nodes(m.entries.size() + 1);
  std::map<std::string, int> index{{"", 0}};
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    const ManifestEntry& e = m.entries[i];
    const std::size_t slash = e.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : e.path.substr(0, slash);
    Node& n = nodes[i + 1];
    n.entry = &e;
    n.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    n.parent = index.at(parent);
    nodes[static_cast<std::size_t>(n.parent)].children.push_back(static_cast<int>(i + 1));
    index[e.path] = static_cast<int>(i + 1);
  }
  return nodes;
}

bool IsDir(const Node& n) { return !n.entry || n.entry->kind == 'd'; }

// A name that no search of the platform lists: the drive's paths cannot
// carry it.
bool Unlisted(const std::string& name) { return name.find_first_of("\\:") != std::string::npos; }

bool DotName(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The size a search gives an entry: a file's recorded size, a link's the
// length of its target (what lstat reports for it).
std::uint32_t ListedSize(const ManifestEntry& e, const RebuildOptions& options) {
  if (e.kind == 'l') return static_cast<std::uint32_t>(harness::RebuiltTarget(e, options).size());
  return static_cast<std::uint32_t>(e.size);
}

// Whole subtrees that the walk never reaches stay as they are: a node
// stays if it is out of reach, if it is a file the rules keep, or if it is
// a directory with something staying below it. `reached[i]` says whether
// node i's directory is walked (for directories) or its parent is (for
// files); `file_stays` decides the files of walked directories.
std::vector<std::string> Left(const Manifest& m, const std::vector<Node>& nodes,
                              const std::vector<bool>& walked,
                              const std::function<bool(const Node&)>& file_stays,
                              const RebuildOptions& options) {
  std::vector<bool> stays(nodes.size(), false);
  for (std::size_t i = nodes.size() - 1; i > 0; --i) {
    const Node& n = nodes[i];
    const bool parent_walked = walked[static_cast<std::size_t>(n.parent)];
    if (!parent_walked)
      stays[i] = true;
    else if (IsDir(n))
      stays[i] = stays[i] || !walked[i];
    else
      stays[i] = file_stays(n);
    if (stays[i]) stays[static_cast<std::size_t>(n.parent)] = true;
  }
  std::vector<std::string> left;
  for (std::size_t i = 1; i < nodes.size(); ++i)
    if (stays[i]) left.push_back(harness::SnapshotLine(m.entries[i - 1], options));
  std::sort(left.begin(), left.end());
  return left;
}

// Directories the DOS walk enters: every one below the start whose own name
// and those above it neither begin with "." nor hold '\' or ':'.
std::vector<bool> DosWalked(const std::vector<Node>& nodes) {
  std::vector<bool> walked(nodes.size(), false);
  walked[0] = true;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    walked[i] = IsDir(n) && walked[static_cast<std::size_t>(n.parent)] && !DotName(n.name) &&
                !Unlisted(n.name);
  }
  return walked;
}

std::string ThreeDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

}  // namespace

DosCounts DosStatistics(const Manifest& m, const RebuildOptions& options, bool current_directory) {
  const std::vector<Node> nodes = Nodes(m);
  const std::vector<bool> walked = DosWalked(nodes);
  std::uint64_t files = 0, directories = 0, bytes = 0;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (!walked[static_cast<std::size_t>(n.parent)] || DotName(n.name) || Unlisted(n.name))
      continue;
    if (IsDir(n)) {
      ++directories;
    } else if (n.parent != 0 || current_directory) {
      ++files;
      bytes += ListedSize(*n.entry, options);
    }
  }
  // The report's counters are 64 bits wide and never wrap.
  return {files, directories, bytes};
}

RealTreeOutcome DosOutcome(const Manifest& m, const RebuildOptions& options,
                           const RealTreeRun& run) {
  const std::vector<Node> nodes = Nodes(m);
  const std::vector<bool> walked = DosWalked(nodes);
  bool failed = false;
  auto file_stays = [&](const Node& n) {
    if (DotName(n.name) || Unlisted(n.name)) return true;
    if (n.parent == 0 && !run.current_directory) return true;
    if (!run.failing_file.empty() && n.entry->path == run.failing_file) {
      failed = true;
      return true;
    }
    return false;
  };
  RealTreeOutcome out;
  out.left = Left(m, nodes, walked, file_stays, options);
  if (failed) {
    out.ending = Ending::DosRuntimeError;
    out.exit_code = run.failing_error;
    out.report = "Runtime error " + ThreeDigits(run.failing_error) + " at 0010:0001.";
    out.after_walk = true;
  }
  return out;
}

RealTreeOutcome Os2Outcome(const Manifest& m, const RebuildOptions& options, const RealTreeRun& run,
                           const std::string& start, const HostOrder& order) {
  constexpr std::size_t kQueryRoom = 63;  // characters of a path below the root
  const std::vector<Node> nodes = Nodes(m);
  // A directory the walk would enter: its name and those above it do not
  // begin with "." and hold no '\' or ':' (no directory of a manifest has
  // the system attribute, the other one the search leaves out).
  std::vector<bool> enterable(nodes.size(), false), walked(nodes.size(), false),
      too_deep(nodes.size(), false);
  enterable[0] = walked[0] = true;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (!IsDir(n) || !walked[static_cast<std::size_t>(n.parent)]) continue;
    if (DotName(n.name) || Unlisted(n.name)) continue;
    enterable[i] = true;
    const std::size_t length = start.size() + 1 + n.entry->path.size();
    (length <= kQueryRoom ? walked : too_deep)[i] = true;
  }
  auto erased = [&](const Node& n) {
    return !Unlisted(n.name) && (n.parent != 0 || run.current_directory);
  };
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (!IsDir(n) && walked[static_cast<std::size_t>(n.parent)] && erased(n) &&
        n.entry->kind == 'f' && (n.entry->mode & 0222) == 0)
      throw std::logic_error("the read-only file " + n.entry->path +
                             " would end the OS/2 walk with code 6");
  }

  // Until the first file is erased every failure is reported where it
  // happens: follow the walk in the host's order that far. Directories it
  // removes on the way are empty ones, which the rules below remove too.
  std::vector<bool> removed(nodes.size(), false);
  auto stopped = [&](int exit_code, const std::string& report, const std::string& errorinf_dir) {
    RealTreeOutcome out;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      bool gone = false;
      for (int a = static_cast<int>(i); a > 0 && !gone;
           a = nodes[static_cast<std::size_t>(a)].parent)
        gone = removed[static_cast<std::size_t>(a)];
      if (!gone) out.left.push_back(harness::SnapshotLine(m.entries[i - 1], options));
    }
    out.left.push_back(errorinf_dir + "ERRORINF.$$$");
    std::sort(out.left.begin(), out.left.end());
    out.ending = Ending::Os2Report;
    out.exit_code = exit_code;
    out.report = report;
    out.errorinf_dir = errorinf_dir;
    return out;
  };
  auto rel = [&](int i) {
    return i == 0 ? std::string() : nodes[static_cast<std::size_t>(i)].entry->path;
  };
  struct Level {
    int node;
    std::vector<int> order;  // its subdirectories that count, in the host's order
    std::size_t next = 0;
  };
  auto level_of = [&](int i) {
    Level l{i, {}, 0};
    std::map<std::string, int> by_name;
    for (int c : nodes[static_cast<std::size_t>(i)].children)
      by_name[nodes[static_cast<std::size_t>(c)].name] = c;
    for (const std::string& name : order(rel(i))) {
      auto it = by_name.find(name);
      if (it != by_name.end() && enterable[static_cast<std::size_t>(it->second)])
        l.order.push_back(it->second);
    }
    return l;
  };
  std::vector<Level> levels{level_of(0)};
  for (;;) {
    Level& here = levels.back();
    if (here.next < here.order.size()) {
      const int child = here.order[here.next++];
      if (too_deep[static_cast<std::size_t>(child)])
        return stopped(179, "GetDir: . Dos Error Code 111", rel(child) + "/");
      levels.push_back(level_of(child));
      continue;
    }
    const int dir = here.node;
    if (dir == 0) break;  // back at the start: -c erases there, reports go off
    bool holds_file = false, holds_other = false;
    for (int c : nodes[static_cast<std::size_t>(dir)].children) {
      const Node& n = nodes[static_cast<std::size_t>(c)];
      if (!IsDir(n) && !Unlisted(n.name))
        holds_file = true;
      else if (!removed[static_cast<std::size_t>(c)])
        holds_other = true;
    }
    if (holds_file) break;  // its first file is erased: reports go off
    levels.pop_back();
    if (holds_other) {
      std::string shown = "\\" + start + "\\" + rel(dir);
      std::replace(shown.begin(), shown.end(), '/', '\\');
      const int parent = levels.back().node;
      return stopped(178, "RmDir: " + shown + ". Dos Error Code 5",
                     parent == 0 ? "" : rel(parent) + "/");
    }
    removed[static_cast<std::size_t>(dir)] = true;
  }

  // From here on failures are not reported where they happen: what the walk
  // cannot reach stays, the rest goes, and a branch too deep for the query
  // makes the run end with its report in the starting directory.
  RealTreeOutcome out;
  out.left = Left(
      m, nodes, walked, [&](const Node& n) { return !erased(n); }, options);
  if (std::find(too_deep.begin(), too_deep.end(), true) != too_deep.end()) {
    out.left.push_back("ERRORINF.$$$");
    std::sort(out.left.begin(), out.left.end());
    out.ending = Ending::Os2Report;
    out.exit_code = 179;
    out.report = "GetDir: . Dos Error Code 111";
    out.after_walk = true;
  }
  return out;
}

}  // namespace hostile
