#include "random_tree.h"

#include <random>
#include <set>

namespace model {
namespace {

struct Generator {
  std::mt19937 rng;
  GeneratorOptions options;
  TreePlan plan;
  bool attributed = false;  // this tree has hidden, system or read-only files
  bool long_names = false;  // this tree has many long names: long paths
  int max_depth = 1;

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool Chance(int percent) { return Below(100) < percent; }

  std::string Letters(int from, int to) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string s;
    const int n = from + Below(to - from + 1);
    for (int i = 0; i < n; ++i) s += kChars[Below(static_cast<int>(sizeof kChars) - 1)];
    return s;
  }

  // Mostly short names, some with an extension; now and then a dot name,
  // a name holding ':' or '\', or a long one (for paths past the verbose
  // width and the OS/2 query).
  std::string Name() {
    const int roll = Below(100);
    if (roll < 7) return "." + Letters(1, 6);
    if (roll < 10) return Letters(1, 3) + (Chance(50) ? ":" : "\\") + Letters(1, 3);
    if (roll < (long_names ? 45 : 15)) return Letters(18, 36);
    if (roll < 35) return Letters(1, 8) + "." + Letters(1, 3);
    return Letters(1, 8);
  }

  std::string FileRecord() {
    if (!options.records || !attributed || !Chance(15)) return "";
    static const char* const kRecords[] = {"0x2", "0x4", "0x1", "0x22", "0x24", "0x21", "0x6"};
    return kRecords[Below(7)];
  }

  std::string DirRecord() {
    if (!options.records) return "";
    const int roll = Below(100);
    if (roll < 8) return Chance(50) ? "0x2" : "0x12";
    if (roll < 12) return Chance(50) ? "0x4" : "0x14";
    if (roll < 14) return "0x16";
    if (roll < 17) return "0x10";  // the directory bit alone: no attribute
    return "";
  }

  void Fill(const std::string& dir, int depth) {
    const int width = depth == 0 ? 1 + Below(6) : Below(depth < max_depth ? 5 : 4);
    std::set<std::string> names;
    std::vector<std::string> files;
    for (int i = 0; i < width; ++i) {
      std::string name = Name();
      if (!names.insert(name).second) continue;
      const std::string path = dir.empty() ? name : dir + "/" + name;
      const int roll = Below(100);
      if (roll < 35 && depth < max_depth) {
        PlannedEntry e{path, 'd', DirRecord(), 0755, 0, LinkTo::Sibling, ""};
        plan.entries.push_back(e);
        Fill(path, depth + 1);
      } else if (roll < 85) {
        PlannedEntry e{
            path, 'f', FileRecord(), 0644, static_cast<std::size_t>(Below(3000)), LinkTo::Sibling,
            ""};
        if (attributed && Chance(10)) e.mode = 0444;
        plan.entries.push_back(e);
        files.push_back(name);
      } else {
        PlannedEntry e{path, 'l', "", 0777, 0, LinkTo::Sibling, ""};
        const int to = Below(3);
        if (to == 0 && !files.empty())
          e.sibling = files[static_cast<std::size_t>(Below(static_cast<int>(files.size())))];
        else if (to == 0)
          e.sibling = "missing";
        else
          e.link = to == 1 ? LinkTo::OutsideFile : LinkTo::OutsideDir;
        plan.entries.push_back(e);
      }
    }
  }
};

}  // namespace

TreePlan RandomTree(std::uint32_t seed, const GeneratorOptions& options) {
  Generator g{std::mt19937(seed), options, {}, false, false, 1};
  g.plan.seed = seed;
  g.attributed = options.attributed_files && g.Chance(50);
  g.long_names = g.Chance(25);
  g.max_depth = 1 + g.Below(5);
  g.Fill("", 0);
  // Now and then a directory whose name puts its lines or its path right
  // at a limit: 52 and 53 characters below C:\WORK make the DOS
  // "Searching Directory:" line 80 and 81 characters long; 58 and 59 make
  // the OS/2 path below the root 63 and 64 characters long, the last that
  // its query holds and the first that it does not.
  if (g.Chance(20)) {
    static const int kLengths[] = {52, 53, 58, 59};
    const int length = kLengths[g.Below(4)];
    const std::string name = g.Letters(length, length);
    g.plan.entries.push_back({name, 'd', "", 0755, 0, LinkTo::Sibling, ""});
    g.plan.entries.push_back({name + "/F", 'f', "", 0644, 1, LinkTo::Sibling, ""});
  }
  // Now and then a fault: a directory name whose removal fails, or a file
  // name whose deletion does.
  auto pick = [&](bool dirs) {
    std::vector<std::string> names;
    for (const PlannedEntry& e : g.plan.entries)
      if ((e.kind == 'd') == dirs) names.push_back(e.path.substr(e.path.rfind('/') + 1));
    return names.empty() ? std::string()
                         : names[static_cast<std::size_t>(g.Below(static_cast<int>(names.size())))];
  };
  if (options.faults && g.Chance(15)) g.plan.failing_rmdir = pick(true);
  if (options.faults && g.Chance(10)) g.plan.failing_unlink = pick(false);
  return g.plan;
}

std::string Describe(const TreePlan& plan) {
  std::string s = "tree of seed " + std::to_string(plan.seed) + ":\n";
  for (const PlannedEntry& e : plan.entries) {
    s += "  ";
    s += e.kind;
    s += " " + e.path;
    if (!e.record.empty()) s += " record " + e.record;
    if (e.kind == 'f')
      s += (e.mode == 0444 ? " mode 0444" : "") + std::string(" size ") + std::to_string(e.size);
    if (e.kind == 'l')
      s += e.link == LinkTo::Sibling       ? " -> " + e.sibling
           : e.link == LinkTo::OutsideFile ? " -> the outside canary file"
                                           : " -> the outside canary directory";
    s += "\n";
  }
  if (!plan.failing_rmdir.empty())
    s += "  removing a directory named " + plan.failing_rmdir + " fails (EIO)\n";
  if (!plan.failing_unlink.empty())
    s += "  deleting a file named " + plan.failing_unlink + " fails (EIO)\n";
  return s;
}

}  // namespace model
