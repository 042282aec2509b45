// What a run leaves of the tree, as the host sees it, for the user: the
// operations that failed (each with the entry's host path and the host's
// error), the words standard error gives them, and the report of every
// entry still below the starting directory with the reason it is there
// (PURGDIR_REPORT). Nothing here knows an edition: each layer notes its
// failures, names its own rules and writes the report through its own
// whole-file writer.
//
// Rules:
// - A failure is noted by the layer when the operation fails, from any
//   thread; its id (from 1) is what the program carries to name it later.
// - What stands for an entry is its latest failure with a host error;
//   a refusal by the entry's attributes stands only where no host error
//   was noted for it. A failure that kept the walk out of a directory
//   (entering it, reading it) marks what lies below as not reached.
// - The report lists the entries in the order of a scan from the start,
//   directories before what they hold, never through a link and never into
//   another mount; one line each, "REASON<TAB>PATH", PATH relative to the
//   start with '/' between names, '%', control characters and DEL written
//   as %XX.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace remains {

struct Failure {
  std::string path;        // the entry's host path
  int host_errno = 0;      // 0: the layer refused it by its attributes
  std::string attributes;  // those attributes: "read-only", "hidden", "system", ", " between
  unsigned number = 0;     // the platform's error number
  bool unreached = false;  // the walk could not look inside the directory
};

// The errno of the calling thread's last failed host call that the layer
// turned into an error number (SawHostErrno, called where it does), so
// that a failed operation can be told in the host's words; 0 after
// ClearHostErrno until one is seen (the layer refused by a rule of its
// own).
void SawHostErrno(int host_errno);
int LastHostErrno();
void ClearHostErrno();

class FailureLog {
 public:
  // What stands for each path is kept from now on (for the report only:
  // without one, a run that fails a million times keeps no index).
  void IndexByPath();
  // The failure's id, from 1.
  std::uint32_t Note(Failure failure);
  // The failure noted under `id`; false when there is none.
  bool Get(std::uint32_t id, Failure& out) const;
  // What stands for the entry at `path`; false when nothing failed there.
  bool Find(const std::string& path, Failure& out) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Failure> failures_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::size_t> standing_;
  std::unordered_map<std::string, bool> unreached_;
};

// The run's one log, shared by every thread of the layer.
FailureLog& RunFailures();

// "read-only", "hidden", "system" for the bits 01h, 02h, 04h, ", " between.
std::string AttributeWords(std::uint8_t attributes);
// The reason standard error gives: the host's text and the number in
// parentheses ("Operation not permitted (5)"), or the attributes.
std::string ReasonText(const Failure& failure);
// The reason the report gives: "failed:EPERM:5" (an attribute refusal is
// the host's access refusal, EACCES).
std::string FailedReason(const Failure& failure);

// `text` with '%', the control characters and DEL as %XX.
std::string PercentEncoded(std::string_view text);

// One entry still below the start.
struct Entry {
  std::string relative;  // '/' between names
  std::string name;
  std::size_t parent = 0;  // index of the directory that holds it; kAtStart for the start's own
  bool directory = false;
  bool other_mount = false;  // another mount than the start's: not looked into
  std::uint8_t attributes = 0;
  const char* reason = nullptr;
  std::string failed;  // the reason's text, for "failed:"
};
inline constexpr std::size_t kAtStart = static_cast<std::size_t>(-1);

// The edition's rules: the reason for which it keeps `entry` on purpose
// ("dot-name", ...), or null. What a directory kept so holds stays for
// the same reason.
using KeptByRule = std::function<const char*(const Entry& entry)>;

// Every entry below the directory `start_path` (a host path), in scan
// order, with its attribute bits (host/attribute_record.h; a record is read
// through the scanned directory's descriptor). A directory that cannot be
// read is listed alone; nothing when the start cannot be opened.
std::vector<Entry> ScanLeft(const std::string& start_path);

// Gives each entry its reason: a rule's, a mount point, what holds what
// stays ("holds-kept"), the failure noted for it, or "not-reached".
void GiveReasons(std::vector<Entry>& entries, const std::string& start_path, const KeptByRule& kept,
                 const FailureLog& log);

// The report's text.
std::string ReportText(const std::vector<Entry>& entries);

// The report file named by the setting `setting` (relative to `cwd`) as
// an absolute physical path; its parent is resolved, or when that does not
// exist yet, the nearest directory above that does. "" when `setting` is
// empty.
std::string ReportPath(const std::string& setting, const std::string& cwd);
// Whether `path` is `tree` or lies inside it.
bool Inside(const std::string& path, const std::string& tree);

}  // namespace remains
