/*
 * Answers questions about the console through the Win32 API and puts the C runtime's standard
 * streams into binary mode.
 */
#include "api/console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "memory/utf16_win.h"

namespace korvast::har {

namespace {

HANDLE Handle(StdStream Stream) {
  return GetStdHandle(Stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool IsTerminal(StdStream Stream) {
  DWORD mode = 0;
  // GetConsoleMode fails for a handle that is no console, so a stream sent to a file or a pipe
  // gives false.
  return GetConsoleMode(Handle(Stream), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Handle(StdStream::Out), &info)) return 0;
  // Both edges belong to the window, hence the + 1: Left 0 and Right 119 make 120 columns.
  const int cols = info.srWindow.Right - info.srWindow.Left + 1;
  return cols > 0 ? cols : 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args.push_back(Utf8Of(wide[i]));
    LocalFree(wide);
    // The wide arguments count only when they are as many as argc; otherwise, or when the split
    // fails, argv is copied as it stands.
    if (n == argc) return args;
  }
  args.clear();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return args;
}

void RawStandardStreams() {
  // Text still buffered is written under the old mode before the switch.
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace korvast::har
