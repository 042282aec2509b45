// The one place where host error numbers become OS/2 error numbers.
#pragma once

#include <cstdint>

namespace os2 {

std::uint16_t ErrorFromErrno(int host_errno);

}  // namespace os2
