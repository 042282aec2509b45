/*
 * Carries out file operations through the host's services and decides what a failure does.
 * Operations that take a name first copy it into a NUL-terminated text; each operation clears
 * LastError, calls its service and hands a real failure to Failed, which either stops the run with
 * a report or keeps the failure and goes on. A search lives in the caller's SearchRecord:
 * ReadFirstEntry opens it, ReadNextEntry advances it until it returns false, and ReleaseSearch
 * closes one left early.
 */
#include "os2/fileops.h"

#include <cstdio>
#include <cstring>

#include "os2/console.h"
#include "os2/shown.h"

namespace os2 {
namespace {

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
    // The room test comes before src[n] is read, so a text that fills its room without a NUL is
    // not read past its end. Longer text is cut to leave one byte for the terminator.
    while (n < room && n + 1 < sizeof text && src[n]) {
      text[n] = src[n];
      ++n;
    }
    text[n] = 0;
  }
};

// For an Erase that fails with code 5, a name of 50 plain characters gives 8 + 50 + 17 + 1 = 76
// characters, shown whole; with 60 the line is cut at 80, before the code.
void WriteReport(Program& p, Operation op, const char* name) {
  // The message is held in at most 120 characters and shown up to 80; a
  // character is a whole UTF-8 sequence (os2/shown.h), never split.
  constexpr std::size_t kHeld = 120, kShown = 80;
  char line[4 * kHeld];
  std::size_t n = 0, characters = 0, shown_bytes = 0;
  auto put_shown = [&](const char* t, std::size_t length) {
    for (std::size_t i = 0; i < length && characters < kHeld;) {
      std::size_t consumed = 0;
      n += ShowCharacter(t + i, length - i, line + n, consumed);
      i += consumed;
      // Notes where the 80th character ends, so that the final cut falls between characters; a
      // shorter line is written whole.
      if (++characters == kShown) shown_bytes = n;
    }
  };
  char digits[8];
  std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(p.LastError));
  put_shown(Prefix(op), std::strlen(Prefix(op)));
  // The name is shown before the line is cut: a C1 control is one character.
  put_shown(name, std::strlen(name));
  put_shown(". Dos Error Code ", 17);
  put_shown(digits, std::strlen(digits));
  p.services.DosWrite(kStdOut, line, characters < kShown ? n : shown_bytes);
  WriteLineEnd(p);
}

// Records the failure `rc`; when failures are reported, stops.
void Failed(Program& p, std::uint16_t rc, Operation op, const char* name, CallSite at) {
  // Set first, because the report reads the code from LastError. StopWithReport does not return,
  // so last_failure changes only while reports are off.
  p.LastError = rc;
  if (p.ReportFailures) StopWithReport(p, op, name, kPathRoom + kNameRoom, at);
  p.last_failure = Failure{true, op, at, rc, name};
}

void Fill(SearchRecord& r, const FindBuf& b) {
  r.attribute = b.attribute;
  r.time = b.time;
  r.date = b.date;
  r.size = b.size;
  std::memcpy(r.name, b.name, kNameRoom);
  r.passed_over = b.passed_over;
}

// Leaves ERRORINF.$$$, writes the run-time error line to standard error and
// ends the process with `number` as exit code.
[[noreturn]] void RuntimeErrorStop(Program& p, std::uint16_t number, CallSite at) {
  std::uint16_t file = 0;
  if (p.services.DosOpen("ERRORINF.$$$", &file) == kNoError) {
    char line[40];
    // Even with eight hex digits for each of the three call-site values the line takes 33
    // characters, so n stays within the buffer.
    int n = std::snprintf(line, sizeof line, "%04X/%04X:%04X %04X\r\n",
                          static_cast<unsigned>(at.routine), static_cast<unsigned>(at.step),
                          static_cast<unsigned>(at.depth), static_cast<unsigned>(number));
    p.services.DosWrite(file, line, static_cast<std::size_t>(n));
    char module[kModNameRoom];
    if (p.services.DosGetModName(module, sizeof module) != kNoError) module[0] = 0;
    module[kModNameRoom - 1] = 0;
    // The program's path is host text too: shown, never byte for byte.
    const std::size_t module_length = std::strlen(module);
    // The loop relies on ShowNext consuming at least one byte for the one character it gives; the
    // room of module then suffices.
    char shown[kModNameRoom];
    std::size_t n_shown = 0;
    for (std::size_t i = 0; i < module_length;)
      i += ShowNext(module + i, module_length - i, shown[n_shown++]);
    p.services.DosWrite(file, shown, n_shown);
    p.services.DosWrite(file, "\r\n\x1A", 3);
    p.services.DosClose(file);
  }
  static const char kLine[] = "Runtime Error - ERRORINF.$$$ Created";
  p.services.DosWrite(kStdErr, kLine, sizeof kLine - 1);
  p.services.DosWrite(kStdErr, "\r\n", 2);
  ExitProcess(p, static_cast<std::uint8_t>(number));
}

}  // namespace

bool ReadFirstEntry(Program& p, const char* pattern, std::size_t room, std::uint8_t attribute,
                    SearchRecord& record, CallSite at, std::uint8_t must_have) {
  CText text(pattern, room);
  p.LastError = 0;
  // Closed from the start, so that after either false return ReadNextEntry just answers false and
  // ReleaseSearch does nothing.
  record.handle = kClosedSearch;
  std::uint16_t handle = kNewSearchHandle;
  FindBuf buf;
  // The "must have" bits ride in the high byte; with none it is a plain search.
  std::uint16_t rc = p.services.DosFindFirst(
      text.text, &handle, static_cast<std::uint16_t>(attribute | (must_have << 8)), &buf);
  record.passed_over = false;
  // Finding nothing is no failure: LastError stays 0, which tells this false from one that Failed
  // has recorded.
  if (rc == kErrorNoMoreFiles) {
    record.passed_over = buf.passed_over;
    return false;
  }
  if (rc != kNoError) {
    Failed(p, rc, Operation::ReadFirstEntry, text.text, at);
    return false;
  }
  Fill(record, buf);
  record.handle = handle;
  if (!std::strpbrk(text.text, "*?")) {
    // No second entry can match one name.
    p.services.DosFindClose(handle);
    record.handle = kClosedSearch;
  }
  return true;
}

bool ReadNextEntry(Program& p, SearchRecord& record, CallSite at) {
  p.LastError = 0;
  if (record.handle == kClosedSearch) return false;
  FindBuf buf;
  std::uint16_t rc = p.services.DosFindNext(record.handle, &buf);
  if (rc == kNoError) {
    Fill(record, buf);
    return true;
  }
  // Closed before Failed, which may end the run; marking the record closed keeps a later call from
  // closing the handle twice.
  p.services.DosFindClose(record.handle);
  record.handle = kClosedSearch;
  if (rc == kErrorNoMoreFiles) record.passed_over = buf.passed_over;
  if (rc != kErrorNoMoreFiles) Failed(p, rc, Operation::ReadNextEntry, "", at);
  return false;
}

void ReleaseSearch(Program& p, SearchRecord& record) {
  if (record.handle == kClosedSearch) return;
  p.services.DosFindClose(record.handle);
  record.handle = kClosedSearch;
}

void Erase(Program& p, const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  p.LastError = 0;
  if (std::uint16_t rc = p.services.DosDelete(n.text)) Failed(p, rc, Operation::Erase, n.text, at);
}

void ChDir(Program& p, const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  p.LastError = 0;
  if (std::uint16_t rc = p.services.DosChDir(n.text)) Failed(p, rc, Operation::ChDir, n.text, at);
}

void RmDir(Program& p, const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  p.LastError = 0;
  if (std::uint16_t rc = p.services.DosRmDir(n.text)) Failed(p, rc, Operation::RmDir, n.text, at);
}

void GetDir(Program& p, std::uint8_t drive, char* text, std::size_t room, CallSite at) {
  p.LastError = 0;
  char buf[kCurDirRoom];
  std::uint16_t rc = p.services.DosQCurDir(drive, buf, sizeof buf);
  if (rc != kNoError) {
    Failed(p, rc, Operation::GetDir, "", at);
    return;  // the text is left as it was
  }
  if (room == 0) return;
  std::size_t n = 0;
  // With "OS2\BIN" in buf and a room of 4 the result is "\OS2" without a NUL: a text that fills
  // its room has no terminator, so callers must go by the room.
  text[n++] = '\\';
  for (std::size_t i = 0; buf[i] && n < room; ++i) text[n++] = buf[i];
  if (n < room) text[n] = 0;
}

void StopWithReport(Program& p, Operation op, const char* name, std::size_t room, CallSite at) {
  CText n(name, room);
  WriteReport(p, op, n.text);
  // The sum is written to ERRORINF.$$$ in hexadecimal and, cut to a byte, becomes the exit code.
  RuntimeErrorStop(p, static_cast<std::uint16_t>(160 + static_cast<unsigned>(op)), at);
}

void StopWithFailure(Program& p, const Failure& failure) {
  // Put back because later operations may have cleared it, and WriteReport takes the code from
  // there.
  p.LastError = failure.code;
  StopWithReport(p, failure.operation, failure.name.c_str(), failure.name.size(), failure.at);
}

}  // namespace os2
