/*
 * Builds the run descriptions and expected texts that the end-to-end tests share. A test takes a
 * job from DosRun, may adjust fields such as env or out, hands it to harness::RunProgram and
 * compares the captured output with text from Lines and ErrorAndHelp, whose lines both end in CR
 * LF.
 */
#include "e2e_support.h"

namespace dos::e2e {

harness::RunSpec DosRun(const Drive& d, std::vector<std::string> args,
                        const std::string& stdin_data, const std::string& cwd) {
  harness::RunSpec s;
  s.program = PURGDIR_DOS_PROGRAM;
  s.args = std::move(args);
  s.cwd = cwd.empty() ? d.work() : cwd;
  // This sets the whole environment map, so a test adds its own variables, such as PURGDIR, to the
  // returned job afterwards.
  s.env = {{"PURGDIR_ROOT", d.root()}};
  s.stdin_data = stdin_data;
  s.timeout = std::chrono::milliseconds(120000);
  return s;
}

std::string ErrorAndHelp(const std::string& message) {
  return harness::CrLf({
      "** Error: " + message + " **",
      "",
      "    -c  : Current directory (include deletion of starting directory files)",
      "    -n  : No prompt mode    (suppress confirmation prompt before processing)",
      "    -v  : Verbose mode      (display complete processing information)",
      "    -t  : Turbo mode        (faster but no verbose at the file level)",
      "    -w  : Config File       (create new PURGDIR.CFG configuration file)",
      "",
      "Follow each option by a switch indicator.  The '+' means 'turn-on' the option,",
      "the '-' means 'turn-off' the option.  No switch indicator default to '+'.",
      "Example: PURGDIR -vt+c-",
      "        Will enable VerboseMode (default on if no switch)",
      "        Will enable TurboMode (the '+' switch is used)",
      "        Will disable CurrentDirectory (the '-' switch is used)",
  });
}

std::string Lines(const std::vector<std::string>& lines) { return harness::CrLf(lines); }

}  // namespace dos::e2e
