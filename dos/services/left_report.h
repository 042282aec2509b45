// What the DOS layer tells of a run's end beyond the program's output: a
// noted failure in the host's words, and the report of what is left below
// the starting directory (PURGDIR_REPORT), each entry with its reason by
// the DOS rules: names beginning with "." and all they hold, the hidden
// and system subdirectories of the start and all they hold, names holding
// '\' or ':', mount points, the start's own files when they were not to
// go, directories that hold what stays, failures, and what the walk never
// reached.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace dos {

bool DescribeNotedFailure(std::uint32_t id, std::string& host_path, std::string& reason);

// The names of the start's hidden and system subdirectories before the
// run: the walk never enters them, and -c clears their attributes only when
// it deletes the start's files after the walk.
std::set<std::string> StartSubdirectories(const std::string& start_path);

// Writes the report to `report_path` whole or not at all; "" when written,
// else the line that says why not. `start_subdirectories` are those of
// StartSubdirectories.
std::string WriteLeftReport(const std::string& report_path, const std::string& start_path,
                            bool own_files_stay, const std::set<std::string>& start_subdirectories);

}  // namespace dos
