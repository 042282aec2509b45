/*
 * Walks what a run left depth first and records one reason per surviving entry, keyed by path.
 * LeftReasons starts Give at node 0, which gets no reason itself. Rule reasons pass down the
 * recursion, and the returned flag passes up to settle the parent's.
 */
#include "left_reasons.h"

namespace model {
namespace {

constexpr const char* kNotReached = "not-reached";

struct Reasons {
  const Tree& t;
  const LeftCauses& causes;
  std::map<std::string, std::string>& out;

  std::string FailureOf(int n) const {
    const auto it = causes.failed.find(n);
    return it == causes.failed.end() ? "" : it->second;
  }

  // Gives the entries left below `dir` their reasons, `inherited` ("" none)
  // being what they take from the directories above; true when one of them
  // stays for a reason of its own.
  bool Give(int dir, const std::string& inherited) {
    bool holds_kept = false;
    for (const int n : t.nodes[static_cast<std::size_t>(dir)].children) {
      const Entry& e = t.nodes[static_cast<std::size_t>(n)];
      if (e.gone) continue;
      // The entry's own rule outranks the inherited reason: a dot name below an unreached
      // directory stays "dot-name".
      std::string reason = causes.rule(e);
      if (reason.empty()) reason = inherited;
      // Copied before any failure is filled in, so a directory's failure never spreads to its
      // contents.
      std::string below = reason;
      if (reason.empty() && e.kind == Kind::Dir && causes.unreached.count(n)) {
        reason = FailureOf(n).empty() ? kNotReached : FailureOf(n);
        below = kNotReached;
      }
      if (reason.empty() && e.kind != Kind::Dir)
        reason = FailureOf(n).empty() ? kNotReached : FailureOf(n);
      // Recurses even when the reason is already settled, since that call records the entries
      // below.
      const bool holds = e.kind == Kind::Dir && Give(n, below);
      if (reason.empty())
        reason = holds ? "holds-kept" : FailureOf(n).empty() ? kNotReached : FailureOf(n);
      // "holds-kept" counts too, so one failed file marks each otherwise unexplained directory
      // above it.
      holds_kept |= reason != kNotReached;
      out[t.Rel(n)] = reason;
    }
    return holds_kept;
  }
};

}  // namespace

std::string FailedReason(const char* errno_name, int number) {
  return std::string("failed:") + errno_name + ":" + std::to_string(number);
}

std::map<std::string, std::string> LeftReasons(const Tree& tree, const LeftCauses& causes) {
  std::map<std::string, std::string> out;
  Reasons{tree, causes, out}.Give(0, "");
  return out;
}

}  // namespace model
