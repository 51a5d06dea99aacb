/// @file
/// The console of a program: whether a standard stream is a terminal, its
/// width, the program's arguments as UTF-8, and standard streams that pass
/// bytes unchanged (console_posix.cpp, console_win.cpp).
#pragma once

#include <string>
#include <vector>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// A standard stream of the program.
enum class StdStream {
  Out,  ///< standard output
  Err,  ///< standard error
};

/// True when the stream is a terminal (a console window on Windows).
bool IsTerminal(StdStream Stream);
/// Columns of the terminal on standard output; 0 when it is not one or the
/// width is unknown.
int TerminalColumns();
/// The program's arguments, its name first, as UTF-8: argv as given on POSIX
/// systems, the UTF-16 command line on Windows (whose argv holds the ANSI
/// code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);
/// Standard input, output and error pass bytes as they are: on Windows no
/// carriage return is added before a line feed (nor taken out of one read,
/// and a byte 0x1A ends nothing), so that a program's input and output are
/// the same bytes on every platform. Nothing to do elsewhere.
void RawStandardStreams();

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
