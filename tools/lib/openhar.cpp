/*
 * Takes an input file through three tests in order: that it exists, that the record layer accepts
 * it, and that the whole of it reads. The first test to fail prints its message and returns false,
 * so later steps can rely on the earlier ones. The messages go through WriteConsoleLine, which
 * throws when the stream has failed, so a false result speaks of the input file and not of the
 * console.
 */
#include "tools/lib/openhar.h"

#include <cerrno>
#include <iostream>
#include <istream>
#include <ostream>

#include "api/fileops.h"
#include "env/env.h"
#include "harfile/readfile.h"
#include "recfile/recfile.h"

namespace korvast::har {

void WriteConsoleLine(std::ostream& Out, std::string_view Line) {
  Out << Line << '\n';
  if (!Out) throw RecFileIOError(EIO, "cannot write to the console");
}

void FlushConsole(std::ostream& Out) {
  Out.flush();
  if (!Out) throw RecFileIOError(EIO, "cannot write to the console");
}

namespace {

std::string Quoted(const std::string& S) { return "\"" + S + "\""; }

}  // namespace

bool OpenHarFile(THarFile*& HF, const std::string& FileName, std::ostream& Out, std::string& ErrMsg) {
  if (!FileExists(FileName)) {
    WriteConsoleLine(Out, "Input file " + Quoted(FileName) + " does not exist.");
    return false;
  }
  if (!IsLaheyFile(FileName, ErrMsg)) {
    // The record layer's reason stays in ErrMsg; the user sees the plain verdict.
    WriteConsoleLine(Out, "Input file " + Quoted(FileName) + " is not a Header Array file.");
    return false;
  }
  bool BadSeen = false;
  if (!ReadHarFile(FileName, HF, /*DoSort=*/false, /*SkipBad=*/false, BadSeen, ErrMsg)) {
    WriteConsoleLine(Out, "Error reading input file " + Quoted(FileName) + ". Error message is:");
    WriteConsoleLine(Out, ErrMsg);
    return false;
  }
  WriteConsoleLine(Out, "Opened HAR file " + FileName + "     flavour: " + FlavourName(HF->Flavour));
  return true;
}

bool OpenHarFile(THarFile*& HF, const std::string& FileName, std::string& ErrMsg) {
  return OpenHarFile(HF, FileName, std::cout, ErrMsg);
}

void WaitForReturnIf(bool Debugger, std::istream& In, std::ostream& Out) {
  if (!Debugger) return;
  WriteConsoleLine(Out, "press return to close DOS window");
  // The prompt may still sit in the stream's buffer; without this flush the program could wait for
  // a line nobody was asked for.
  FlushConsole(Out);
  std::string Line;
  std::getline(In, Line);
}

void WaitForReturn() { WaitForReturnIf(DebuggerAttached(), std::cin, std::cout); }

}  // namespace korvast::har
