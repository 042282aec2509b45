#include "os2/fileops.h"

#include <cstdio>
#include <cstring>

#include "os2/state.h"

namespace os2 {
namespace {

std::uint16_t g_last_error = 0;
bool g_report_failures = true;

// Report prefixes, written exactly so.
const char* Prefix(Operation op) {
  switch (op) {
    case Operation::Erase: return "Erase : ";
    case Operation::ChDir: return "ChDir: ";
    case Operation::RmDir: return "RmDir: ";
    case Operation::GetDir: return "GetDir: ";
    case Operation::ReadFirstEntry: return "ReadFirstEntry : ";
    case Operation::ReadNextEntry: return "ReadNextEntry : ";
  }
  return "";
}

// A bounded text as the NUL-terminated text the services take.
struct CText {
  char text[kPathRoom + kNameRoom];
  CText(const char* src, std::size_t room) {
    std::size_t n = 0;
    while (n < room && n + 1 < sizeof text && src[n]) {
      text[n] = src[n];
      ++n;
    }
    text[n] = 0;
  }
};

void WriteReport(Operation op, const char* name) {
  // The message is held in at most 120 characters and shown up to 80.
  char line[121];
  std::size_t n = 0;
  auto put = [&](const char* t) {
    while (*t && n < 120) line[n++] = *t++;
  };
  char digits[8];
  std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(g_last_error));
  put(Prefix(op));
  put(name);
  put(". Dos Error Code ");
  put(digits);
  Svc().DosWrite(kStdOut, line, n < 80 ? n : 80);
  Svc().DosWrite(kStdOut, "\r\n", 2);
}

// Records `rc`; when it is a failure and failures are reported, stops.
void Failed(std::uint16_t rc, Operation op, const char* name, CallSite at) {
  g_last_error = rc;
  if (g_report_failures) StopWithReport(op, name, kPathRoom + kNameRoom, at);
}

void Fill(SearchRecord& r, const FindBuf& b) {
  r.attribute = b.attribute;
  r.time = b.time;
  r.date = b.date;
  r.size = b.size;
  std::memcpy(r.name, b.name, kNameRoom);
}

}  // namespace

bool ReadFirstEntry(const char* pattern, std::size_t room, std::uint8_t attribute,
                    SearchRecord& record, CallSite at, std::uint8_t must_have) {
  CText p(pattern, room);
  g_last_error = 0;
  record.handle = kClosedSearch;
  std::uint16_t handle = kNewSearchHandle;
  FindBuf buf;
  std::uint16_t rc = Svc().DosFindFirst(
      p.text, &handle, static_cast<std::uint16_t>(attribute | (must_have << 8)), &buf);
  if (rc == kErrorNoMoreFiles) return false;
  if (rc != kNoError) {
    Failed(rc, Operation::ReadFirstEntry, p.text, at);
    return false;
  }
  Fill(record, buf);
  record.handle = handle;
  if (!std::strpbrk(p.text, "*?")) {
    // No second entry can match one name.
    Svc().DosFindClose(handle);
    record.handle = kClosedSearch;
  }
  return true;
}

bool ReadNextEntry(SearchRecord& record, CallSite at) {
  g_last_error = 0;
  if (record.handle == kClosedSearch) return false;
  FindBuf buf;
  std::uint16_t rc = Svc().DosFindNext(record.handle, &buf);
  if (rc == kNoError) {
    Fill(record, buf);
    return true;
  }
  Svc().DosFindClose(record.handle);
  record.handle = kClosedSearch;
  if (rc != kErrorNoMoreFiles) Failed(rc, Operation::ReadNextEntry, "", at);
  return false;
}

void ReleaseSearch(SearchRecord& record) {
  if (record.handle == kClosedSearch) return;
  Svc().DosFindClose(record.handle);
  record.handle = kClosedSearch;
}

void Erase(const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  g_last_error = 0;
  if (std::uint16_t rc = Svc().DosDelete(n.text)) Failed(rc, Operation::Erase, n.text, at);
}

void ChDir(const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  g_last_error = 0;
  if (std::uint16_t rc = Svc().DosChDir(n.text)) Failed(rc, Operation::ChDir, n.text, at);
}

void RmDir(const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  g_last_error = 0;
  if (std::uint16_t rc = Svc().DosRmDir(n.text)) Failed(rc, Operation::RmDir, n.text, at);
}

void GetDir(std::uint8_t drive, char* text, std::size_t room, CallSite at) {
  g_last_error = 0;
  char buf[kCurDirRoom];
  std::uint16_t rc = Svc().DosQCurDir(drive, buf, sizeof buf);
  if (rc != kNoError) {
    Failed(rc, Operation::GetDir, "", at);
    return;  // the text is left as it was
  }
  if (room == 0) return;
  std::size_t n = 0;
  text[n++] = '\\';
  for (std::size_t i = 0; buf[i] && n < room; ++i) text[n++] = buf[i];
  if (n < room) text[n] = 0;
}

std::uint16_t LastError() { return g_last_error; }
bool ReportFailuresOn() { return g_report_failures; }
void ReportFailuresOff() { g_report_failures = false; }

void StopWithReport(Operation op, const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  WriteReport(op, n.text);
  RuntimeErrorStop(static_cast<std::uint16_t>(160 + static_cast<unsigned>(op)), at);
}

void RuntimeErrorStop(std::uint16_t number, CallSite at) {
  std::uint16_t file = 0;
  if (Svc().DosOpen("ERRORINF.$$$", &file) == kNoError) {
    char line[40];
    int n = std::snprintf(line, sizeof line, "%04X/%04X:%04X %04X\r\n",
                          static_cast<unsigned>(at.routine), static_cast<unsigned>(at.step),
                          static_cast<unsigned>(at.depth), static_cast<unsigned>(number));
    Svc().DosWrite(file, line, static_cast<std::size_t>(n));
    char module[kModNameRoom];
    if (Svc().DosGetModName(module, sizeof module) != kNoError) module[0] = 0;
    module[kModNameRoom - 1] = 0;
    Svc().DosWrite(file, module, std::strlen(module));
    Svc().DosWrite(file, "\r\n\x1A", 3);
    Svc().DosClose(file);
  }
  static const char kLine[] = "Runtime Error - ERRORINF.$$$ Created";
  Svc().DosWrite(kStdErr, kLine, sizeof kLine - 1);
  Svc().DosWrite(kStdErr, "\r\n", 2);
  ExitProcess(static_cast<std::uint8_t>(number));
}

void ResetFileOps() {
  g_last_error = 0;
  g_report_failures = true;
}

}  // namespace os2
