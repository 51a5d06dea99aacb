// Opening a header array file for a console tool, with the tool's messages on
// standard output, and the end-of-run pause.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "harfile/harfile.h"

namespace korvast::har {

// Reads the whole file FileName into a new file object HF (which must be nil),
// telling the user on Out what happened:
//   Input file "NAME" does not exist.
//   Input file "NAME" is not a Header Array file.
//   Error reading input file "NAME". Error message is:   (then ErrMsg on a line)
//   Opened HAR file NAME     flavour: Old Lahey | New Fujitsu
// True only in the last case; after a failure HF is nil. A missing file leaves
// ErrMsg untouched. A console write failure throws RecFileIOError.
bool OpenHarFile(THarFile*& HF, const std::string& FileName, std::ostream& Out, std::string& ErrMsg);
// The same on standard output.
bool OpenHarFile(THarFile*& HF, const std::string& FileName, std::string& ErrMsg);

// The last step of a tool: under a debugger, asks for return (flushing the
// output) and waits for one line of standard input so that the console stays readable; otherwise returns
// at once without output.
void WaitForReturn();
// The pause with its decision and streams given (WaitForReturn passes whether
// a debugger is attached, standard input and standard output).
void WaitForReturnIf(bool Debugger, std::istream& In, std::ostream& Out);

// Writes Line and a line end to Out, into the stream's buffer: a program
// flushes with FlushConsole where output must be seen (before waiting for
// input, after an error line, at the end). A failing console throws
// RecFileIOError, as record I/O failures do, when the failure shows: at a
// write that fills the buffer or at the flush.
void WriteConsoleLine(std::ostream& Out, std::string_view Line);
// Flushes Out; a failing console throws RecFileIOError.
void FlushConsole(std::ostream& Out);

}  // namespace korvast::har
