/*
 * Answers the terminal questions with isatty and the TIOCGWINSZ ioctl on the standard descriptors,
 * and copies argv unchanged.
 */
#include "api/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace korvast::har {

bool IsTerminal(StdStream Stream) { return isatty(Stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1; }

int TerminalColumns() {
  winsize ws{};
  // A terminal may report 0 columns, which ends as the same 0.
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return args;
}

void RawStandardStreams() {}

}  // namespace korvast::har
