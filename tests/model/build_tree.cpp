/*
 * Writes each planned entry to disk and adds a matching node to the in-memory tree in the same
 * pass. A second pass sets records and file modes, and a last step reorders each directory's
 * children by the host's own listing. That step must run last, because it compares the listing
 * with the nodes and throws on any difference.
 */
#include "build_tree.h"

#include <map>

#include "harness/tree.h"

namespace model {
namespace {

std::string LinkTarget(const PlannedEntry& e, const Outside& outside) {
  switch (e.link) {
    case LinkTo::Sibling: return e.sibling;
    case LinkTo::OutsideFile: return outside.file;
    case LinkTo::OutsideDir: return outside.dir;
  }
  return "";
}

// Each directory's children in the order the host lists them.
void TakeHostOrder(Tree& t, const std::string& start) {
  for (std::size_t i = 0; i < t.nodes.size(); ++i) {
    Entry& dir = t.nodes[i];
    if (dir.kind != Kind::Dir) continue;
    const std::string rel = t.Rel(static_cast<int>(i));
    std::map<std::string, int> by_name;
    for (int c : dir.children) by_name[t.nodes[static_cast<std::size_t>(c)].name] = c;
    std::vector<int> ordered;
    for (const std::string& name : harness::ListOrder(rel.empty() ? start : start + "/" + rel)) {
      auto it = by_name.find(name);
      if (it == by_name.end()) throw harness::FixtureError("unexpected entry " + rel + "/" + name);
      ordered.push_back(it->second);
    }
    // Every listed name matched a child by now, so a shorter list means that a child was not
    // listed.
    if (ordered.size() != dir.children.size())
      throw harness::FixtureError("entries missing from the listing of " + rel);
    // Only the order of the child indices changes; the nodes stay where they are, so parent links
    // remain valid.
    dir.children = ordered;
  }
}

}  // namespace

Tree BuildTree(const TreePlan& plan, const std::string& start, const Outside& outside) {
  Tree t;
  Entry top;
  top.kind = Kind::Dir;
  top.mode = 0755;
  t.Add(-1, top);
  std::map<std::string, int> index{{"", 0}};
  for (const PlannedEntry& s : plan.entries) {
    const std::size_t slash = s.path.rfind('/');
    // For "A/B/F1" the parent is "A/B" and the name "F1"; a path without a slash hangs below the
    // start, key "".
    const std::string parent = slash == std::string::npos ? "" : s.path.substr(0, slash);
    Entry e;
    e.name = slash == std::string::npos ? s.path : s.path.substr(slash + 1);
    const std::string host = start + "/" + s.path;
    if (s.kind == 'd') {
      e.kind = Kind::Dir;
      harness::MakeDir(host);
    } else if (s.kind == 'l') {
      e.kind = Kind::Link;
      e.target = LinkTarget(s, outside);
      e.size = static_cast<std::uint32_t>(e.target.size());
      harness::MakeSymlink(e.target, host);
    } else {
      harness::MakeSizedFile(host, s.size);
      e.size = static_cast<std::uint32_t>(s.size);
    }
    e.mode = s.kind == 'l' ? 0777 : s.mode;
    e.record = s.record;
    const unsigned bits = RecordBits(s.record);
    // A file also counts as read-only when no write bit is set: 0444 & 0222 is 0, while 0644 &
    // 0222 leaves 0200.
    e.read_only = (bits & 0x01) != 0 || (s.kind == 'f' && (s.mode & 0222) == 0);
    e.hidden = (bits & 0x02) != 0;
    e.system = (bits & 0x04) != 0;
    e.hidden_at_start = e.hidden || e.system;
    // The lookup throws when the parent has no node yet, so a plan must name a directory before
    // its contents.
    index[s.path] = t.Add(index.at(parent), e);
  }
  // Records and modes once everything is in place.
  for (const PlannedEntry& s : plan.entries) {
    const std::string host = start + "/" + s.path;
    // The record goes on before the mode, which may take away the write permission that setting an
    // extended attribute needs.
    if (!s.record.empty()) harness::SetDosAttrib(host, s.record);
    if (s.kind == 'f' && s.mode != 0644) harness::Chmod(host, s.mode);
  }
  TakeHostOrder(t, start);
  return t;
}

}  // namespace model
