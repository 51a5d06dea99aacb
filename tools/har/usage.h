// What the har program says about its own use: a subcommand it does not
// know, its version, and a failure in words (with the library's classic
// text beside it under --debug).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvast::har::tool {

// "har 1.0.0": what `har --version` prints.
std::string VersionText();

// The first argument after the program's name that is not an option, when
// it names none of the subcommands: `unknown subcommand "lst" (did you mean
// list?)`, or the list of them when none is close. Empty when it is one, or
// when there is none (the parser then says what is missing).
std::string UnknownSubcommand(const std::vector<std::string>& args, const std::vector<std::string>& subcommands);

// Writes "har: TEXT" to err, and under debug the classic text of the
// library behind it (when there is one) on a line of its own.
void ReportFailure(std::ostream& err, const std::string& text, const std::string& classic, bool debug);

}  // namespace korvast::har::tool
