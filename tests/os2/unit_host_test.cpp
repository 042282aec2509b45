// The two host mappings of the services layer: error numbers and the
// attribute record.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "os2/services/attributes.h"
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

TEST(DecodeAttributeRecord, ReadsTextAndBinaryRecordsAndRejectsOthers) {
  constexpr int kNone = -1;
  const struct {
    std::string record;
    int expected;  // the low byte, or kNone
  } table[] = {
      {"0x20", 0x20},
      {"0x22", 0x22},
      {"0X7", 0x07},
      {std::string("0x3\0junk", 8), 0x03},
      {"0x", kNone},  // no digit: no record
      {std::string("0x\0"
                   "20",
                   5),
       kNone},
      {"0x10", 0x10},          // the byte as it is; EntryAttributes keeps what counts
      {"0x826", 0x26},         // bits beyond the byte are not attributes
      {"0x1234567826", 0x26},  // however many digits come before
      {"0xZZ", kNone},
      {"0x2G", kNone},
      {"20", kNone},
      {"", kNone},
      {Binary(1, 8, 0x06, 16), 0x06},
      {Binary(3, 12, 0x21, 24), 0x21},
      {Binary(5, 12, 0x02, 16), 0x02},
      {Binary(3, 12, 0x0102, 16), 0x02},  // the word's low byte
      {Binary(3, 12, 0x02, 14), kNone},   // cut short
      {Binary(6, 12, 0x02, 24), kNone},   // unknown version
      {Binary(0, 8, 0x02, 24), kNone},
  };
  for (const auto& row : table) {
    std::optional<std::uint8_t> got =
        os2::DecodeAttributeRecord(row.record.data(), row.record.size());
    EXPECT_EQ(got ? int{*got} : kNone, row.expected)
        << "record of " << row.record.size() << " bytes";
  }
}

TEST(EntryAttributes, CombinesModeRecordAndKind) {
  const struct {
    bool is_directory;
    unsigned mode;
    std::optional<std::uint8_t> record;
    int expected;
  } table[] = {
      {false, 0644, std::nullopt, 0x20},  // no record: archive
      {true, 0755, std::nullopt, 0x10},   // a directory: nothing more
      {false, 0444, std::nullopt, 0x21},  // no write bit: read-only
      {true, 0555, std::nullopt, 0x10},   // a directory's mode adds nothing
      {true, 0555, 0x01, 0x11},           // its record alone tells
      {false, 0200, 0x00, 0x00},          // any write bit will do
      {false, 0644, 0x01, 0x01},         {true, 0755, 0x06, 0x16},
      {false, 0644, 0x10, 0x00},  // the directory bit comes from the host, not the record
      {true, 0755, 0x00, 0x10},          {false, 0644, 0x08, 0x00},  // no volume labels
      {false, 0644, 0xE7, 0x27},                                     // nor bits above archive
  };
  for (const auto& row : table)
    EXPECT_EQ(os2::EntryAttributes(row.is_directory, row.mode, row.record), row.expected)
        << (row.is_directory ? "directory " : "file ") << std::oct << row.mode;
}

}  // namespace
