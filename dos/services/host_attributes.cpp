#include "dos/services/host_attributes.h"

#include <cstdint>
#include <optional>

#include "dos/services/services.h"
#include "host/attribute_record.h"

namespace dos {

bool IsReadOnly(int dir_fd, const char* leaf, bool in_current_directory, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;
  if ((st.st_mode & 0222) == 0) return true;
  const std::optional<std::uint8_t> record =
      host::ReadAttributeRecord(dir_fd, leaf, in_current_directory);
  return record && (*record & kReadOnly);
}

}  // namespace dos
