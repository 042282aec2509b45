/*
 * Keeps the tree as one vector whose nodes refer to each other by index, upwards through the
 * parent and downwards through the children. Removal is just the gone flag, so indices stay valid
 * during a walk, and the queries here skip flagged nodes.
 */
#include "model_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace model {

int Tree::Add(int parent, Entry e) {
  e.parent = parent;
  nodes.push_back(std::move(e));
  const int index = static_cast<int>(nodes.size()) - 1;
  // The push above may move all nodes, so callers should hold indices, not references, across an
  // addition.
  if (parent >= 0) nodes[static_cast<std::size_t>(parent)].children.push_back(index);
  return index;
}

std::string Tree::Rel(int node) const {
  std::string rel;
  // Climbs to the start, putting each name in front: "F1", "B/F1", "A/B/F1". Node 0 gives "".
  for (int n = node; n > 0; n = nodes[static_cast<std::size_t>(n)].parent)
    rel = rel.empty() ? nodes[static_cast<std::size_t>(n)].name
                      : nodes[static_cast<std::size_t>(n)].name + "/" + rel;
  return rel;
}

std::vector<std::string> Tree::Left() const {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Entry& e = nodes[i];
    if (e.gone) continue;
    const std::string rel = Rel(static_cast<int>(i));
    if (e.kind == Kind::Dir)
      out.push_back(rel + "/");
    else if (e.kind == Kind::Link)
      out.push_back(rel + "->" + e.target);
    else
      out.push_back(rel);
  }
  // Sorting makes the result independent of the listing order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Tree::LeftAttributes() const {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Entry& e = nodes[i];
    if (e.gone || e.kind == Kind::Link) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", e.mode);
    out.push_back(Rel(static_cast<int>(i)) + " " + (e.record.empty() ? "-" : e.record) + " " +
                  mode);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Tree::Empty(int dir) const {
  for (int c : nodes[static_cast<std::size_t>(dir)].children)
    if (!nodes[static_cast<std::size_t>(c)].gone) return false;
  return true;
}

bool DotName(const std::string& name) { return !name.empty() && name[0] == '.'; }

bool Unlisted(const std::string& name) { return name.find_first_of("\\:") != std::string::npos; }

// Needs "0x" and at least one more character: "0x22" gives 0x20 | 0x02, while "0x" and "22" give
// 0. Parsing stops at the first character that is not a hex digit.
unsigned RecordBits(const std::string& record) {
  if (record.size() < 3 || record.compare(0, 2, "0x") != 0) return 0;
  return static_cast<unsigned>(std::strtoul(record.c_str() + 2, nullptr, 16));
}

}  // namespace model
