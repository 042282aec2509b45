// The two host mappings of the services layer: error numbers and the
// attribute record.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os2/services/attributes.h"
#include "os2/services/errors.h"

namespace {

TEST(ErrorFromErrno, MapsEveryHostErrorTheProgramCanMeet) {
  const struct {
    int host;
    int os2;
  } table[] = {
      {0, 0},           {ENOENT, 2},     {ENOTDIR, 3},    {ENAMETOOLONG, 3}, {ELOOP, 3},
      {EMFILE, 4},      {ENFILE, 4},     {EACCES, 5},     {EPERM, 5},        {ENOTEMPTY, 5},
      {EEXIST, 5},      {EISDIR, 5},     {EBADF, 6},      {EBUSY, 16},       {EXDEV, 17},
      {EROFS, 19},      {ENXIO, 20},     {ENODEV, 20},    {ENOMEDIUM, 21},   {EIO, 31},
      {ENOSPC, 112},    {EFBIG, 112},    {EDQUOT, 112},   {EINVAL, 5},       {ETXTBSY, 5},
  };
  for (const auto& row : table)
    EXPECT_EQ(os2::ErrorFromErrno(row.host), row.os2) << "errno " << row.host;
}

// Samba's binary record: byte 0 is 0, the version at offset 2, the
// attributes (little-endian) at offset 8 (version 1) or 12 (versions 2-5).
std::string Binary(unsigned version, std::size_t at, unsigned attr, std::size_t size) {
  std::string r(size, '\0');
  r[2] = static_cast<char>(version);
  if (at + 4 <= size) {
    r[at] = static_cast<char>(attr & 0xFF);
    r[at + 1] = static_cast<char>((attr >> 8) & 0xFF);
  }
  return r;
}

TEST(DecodeDosAttrib, ReadsTextAndBinaryRecordsAndRejectsOthers) {
  const struct {
    std::string record;
    int expected;
  } table[] = {
      {"0x20", 0x20},
      {"0x22", 0x22},
      {"0X7", 0x07},
      {std::string("0x3\0junk", 8), 0x03},
      {"0x", 0},
      {"0x10", 0},      // the directory bit comes from the host, not the record
      {"0x8", 0},       // no volume labels
      {"0x826", 0x26},  // bits beyond the byte are not attributes
      {"0xZZ", -1},
      {"20", -1},
      {"", -1},
      {Binary(1, 8, 0x06, 16), 0x06},
      {Binary(3, 12, 0x21, 24), 0x21},
      {Binary(5, 12, 0x02, 16), 0x02},
      {Binary(3, 12, 0x02, 14), -1},  // cut short
      {Binary(6, 12, 0x02, 24), -1},  // unknown version
      {Binary(0, 8, 0x02, 24), -1},
  };
  for (const auto& row : table) {
    const auto* data = reinterpret_cast<const unsigned char*>(row.record.data());
    EXPECT_EQ(os2::DecodeDosAttrib(data, row.record.size()), row.expected)
        << "record of " << row.record.size() << " bytes";
  }
}

TEST(EntryAttribute, CombinesModeRecordAndKind) {
  EXPECT_EQ(os2::EntryAttribute(false, 0644, -1), 0x20);  // no record: archive
  EXPECT_EQ(os2::EntryAttribute(true, 0755, -1), 0x10);   // a directory: nothing more
  EXPECT_EQ(os2::EntryAttribute(false, 0444, -1), 0x21);  // no write bit: read-only
  EXPECT_EQ(os2::EntryAttribute(false, 0200, 0), 0x00);   // any write bit will do
  EXPECT_EQ(os2::EntryAttribute(false, 0644, 0x01), 0x01);
  EXPECT_EQ(os2::EntryAttribute(true, 0755, 0x06), 0x16);
}

}  // namespace
