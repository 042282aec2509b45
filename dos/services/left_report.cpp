#include "dos/services/left_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/services/errors.h"
#include "dos/services/host_attributes.h"
#include "dos/services/remains.h"
#include "dos/services/services.h"
#include "host/attribute_record.h"
#include "host/whole_file.h"

namespace dos {
namespace {

const char* KeptByDosRule(const remains::Entry& e, bool own_files_stay,
                          const std::set<std::string>& start_subdirectories) {
  if (e.name[0] == '.') return "dot-name";
  if (e.name.find_first_of("\\:") != std::string::npos) return "unlistable-name";
  if (e.parent == remains::kAtStart) {
    if (e.directory && ((e.attributes & (kHidden | kSystem)) || start_subdirectories.count(e.name)))
      return "start-subdirectory";
    if (!e.directory && own_files_stay) return "own-file";
  }
  return nullptr;
}

// The text written whole to `path`; 0 or the DOS error.
Error WriteWhole(const std::string& path, const std::string& text) {
  return ErrorFromErrno(host::WriteFileWhole(path, text));
}

}  // namespace

bool DescribeNotedFailure(std::uint32_t id, std::string& host_path, std::string& reason) {
  remains::Failure f;
  if (!remains::RunFailures().Get(id, f)) return false;
  host_path = f.path;
  reason = remains::ReasonText(f);
  return true;
}

std::set<std::string> StartSubdirectories(const std::string& start_path) {
  std::set<std::string> names;
  const int fd = ::open(start_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    struct stat st;
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    if (host::EntryAttributes(true, st.st_mode,
                              host::ReadAttributeRecord(::dirfd(d), e->d_name, false)) &
        (kHidden | kSystem))
      names.insert(e->d_name);
  }
  ::closedir(d);
  return names;
}

std::string WriteLeftReport(const std::string& report_path, const std::string& start_path,
                            bool own_files_stay,
                            const std::set<std::string>& start_subdirectories) {
  std::vector<remains::Entry> left = remains::ScanLeft(start_path);
  remains::GiveReasons(
      left, start_path,
      [&](const remains::Entry& e) {
        return KeptByDosRule(e, own_files_stay, start_subdirectories);
      },
      remains::RunFailures());
  if (const Error e = WriteWhole(report_path, remains::ReportText(left)))
    return "purgdir-dos: cannot write the report " + report_path + " (" + std::to_string(e) + ")";
  return "";
}

}  // namespace dos
