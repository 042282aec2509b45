// The layer's error numbers for the host's errno (the attribute record is
// the host library's: tests/host/attribute_record_test.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os2/services/errors.h"

namespace {

TEST(ErrorFromErrno, MapsEveryHostErrorTheProgramCanMeet) {
  const struct {
    int host;
    int os2;
  } table[] = {
      {0, 0},        {ENOENT, 2},  {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {ELOOP, 3},
      {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},   {EPERM, 5},        {ENOTEMPTY, 5},
      {EEXIST, 5},   {EISDIR, 5},  {EBADF, 6},    {EBUSY, 16},       {EXDEV, 17},
      {EROFS, 19},   {ENXIO, 20},  {ENODEV, 20},  {ENOMEDIUM, 21},   {EIO, 31},
      {ENOSPC, 112}, {EFBIG, 112}, {EDQUOT, 112}, {EINVAL, 5},       {ETXTBSY, 5},
  };
  for (const auto& row : table)
    EXPECT_EQ(os2::ErrorFromErrno(row.host), row.os2) << "errno " << row.host;
}

}  // namespace
