/*
 * Turns failed OS/2 operations into entries of the run's failure log, and reports what is left at
 * the end. A caller runs Begin, then the operation, then After, which joins the errno seen by
 * ErrorFromErrno with the entry's host path and keeps the log's id for Last. DescribeNotedFailure
 * leads from such an id back to path and reason, and WriteLeftReport hands the same log to the
 * report.
 */
#include "os2/services/failure_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/services/remains.h"
#include "host/attribute_record.h"
#include "host/whole_file.h"
#include "os2/services/errors.h"
#include "os2/services/host_paths.h"
#include "os2/services/resolved_entry.h"

namespace os2::linux_layer {
namespace {

// The host error that an error number stands for, where the layer
// answered by a rule of its own.
int ErrnoOf(Error rc) {
  switch (rc) {
    case kErrorTooManyOpenFiles: return EMFILE;
    case kErrorInvalidHandle: return EBADF;
    case kErrorCurrentDirectory: return EBUSY;
    case kErrorNotSameDevice: return EXDEV;
    case kErrorWriteProtect: return EROFS;
    case kErrorGenFailure: return EIO;
    case kErrorBufferOverflow: return ENAMETOOLONG;
    case kErrorDiskFull: return ENOSPC;
    default: return EACCES;
  }
}

// The first rule that matches gives the reason; null means that no rule here keeps the entry.
const char* KeptByOs2Rule(const remains::Entry& e, bool own_files_stay) {
  if (e.directory && e.name[0] == '.') return "dot-name";
  if (e.directory && (e.attributes & kAttrSystem)) return "system-directory";
  if (e.name.find_first_of("\\:") != std::string::npos) return "unlistable-name";
  if (e.parent == remains::kAtStart && !e.directory && own_files_stay) return "own-file";
  return nullptr;
}

// The text written whole to `path`; 0 or the error number.
Error WriteWhole(const std::string& path, const std::string& text) {
  return ErrorFromErrno(host::WriteFileWhole(path, text));
}

}  // namespace

// Without this, a refusal by the layer's own rule would be noted with the errno of an earlier
// operation.
void FailureNotes::Begin() { remains::ClearHostErrno(); }

std::string FailureNotes::HostPath(const CurrentDirectory& current) const {
  std::string path = root_;
  // With root "/srv", path "A\B" gives "/srv/A/B" and an empty path gives "/srv/", cut to "/srv"
  // below; a lone "/" stays.
  for (const char c : "\\" + current.path()) path += c == '\\' ? '/' : c;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Error FailureNotes::After(const CurrentDirectory& current, Operation operation, const char* name,
                          Error rc) {
  last_ = 0;
  if (!rc) return rc;
  remains::Failure f;
  // Read before the lookups below, whose own host calls could replace it.
  f.host_errno = remains::LastHostErrno();
  f.number = rc;
  const std::string here = HostPath(current);
  const std::string below = here == "/" ? "/" : here + "/";
  std::string leaf = name;
  // In current directory "A", the argument "C:\A\B" gives the leaf "B".
  if (operation == Operation::Remove && RemovalName(name, current.path(), &leaf) != kNoError)
    leaf = name;
  // A failed search or a failed ".." concerns the current directory itself; only the search leaves
  // its contents unreached.
  if (operation == Operation::Search || (operation == Operation::Enter && leaf == "..")) {
    f.path = here;
    f.unreached = operation == Operation::Search;
  } else {
    f.path = below + leaf;
    f.unreached = operation == Operation::Enter;
  }
  // No host call failed, so the layer refused by a rule of its own. For a delete the entry is
  // looked at again to find out why; otherwise the errno is derived from rc.
  if (f.host_errno == 0) {
    struct stat st;
    const ResolvedEntry entry(current.fd(), leaf);
    const bool seen =
        operation == Operation::Delete && !entry.error() && entry.Stat(&st) == kNoError;
    if (seen && S_ISDIR(st.st_mode)) {
      f.host_errno = EISDIR;  // a directory took the place of the file the search found
    } else if (const std::uint8_t refused =
                   seen ? host::EntryAttributes(false, st.st_mode, entry.Record()) &
                              (kAttrReadOnly | kAttrHidden | kAttrSystem)
                        : 0) {
      // host_errno stays 0 here: the attributes are the reason.
      f.attributes = remains::AttributeWords(refused);
    } else {
      f.host_errno = ErrnoOf(rc);
    }
  }
  last_ = remains::RunFailures().Note(std::move(f));
  return rc;
}

bool DescribeNotedFailure(std::uint32_t id, std::string& host_path, std::string& reason) {
  remains::Failure f;
  if (!remains::RunFailures().Get(id, f)) return false;
  host_path = f.path;
  reason = remains::ReasonText(f);
  return true;
}

std::string WriteLeftReport(const std::string& report_path, const std::string& start_path,
                            bool own_files_stay) {
  std::vector<remains::Entry> left = remains::ScanLeft(start_path);
  remains::GiveReasons(
      left, start_path,
      [own_files_stay](const remains::Entry& e) { return KeptByOs2Rule(e, own_files_stay); },
      remains::RunFailures());
  // The number shown is the OS/2 one: a full disk ends the line with "(112)".
  if (const Error rc = WriteWhole(report_path, remains::ReportText(left)))
    return "purgdir-os2: cannot write the report " + report_path + " (" + std::to_string(rc) + ")";
  return "";
}

}  // namespace os2::linux_layer
