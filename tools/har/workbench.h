// har aggregate, extract and stack (the operations are the C++ interface's;
// these read the options and report), and their place in the program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace korvast::har::tool {

struct AggregateArgs {
  std::vector<std::string> maps;      // SET=MAP.csv or SET=FILE.har:HEAD
  std::vector<std::string> groups;    // SET=GROUP:E1,E2,...: a map given on the command line
  std::vector<std::string> map_sets;  // SET=HEAD: the elements a header map follows
  std::vector<std::string> renames;   // SET=NEW
  std::vector<std::string> averages;  // HEAD=WEIGHT
};
int RunAggregate(const std::string& in, const std::string& out, const AggregateArgs& args);

int RunExtract(const std::string& in, const std::string& out, const std::vector<std::string>& headers,
               const std::vector<std::string>& where);

int RunStack(const std::string& out, const std::vector<std::string>& runs, const std::string& set, bool skip_missing,
             std::ostream& report);

// Adds the three subcommands to app; each sets status when it runs.
void AddWorkbenchCommands(CLI::App& app, int& status);

}  // namespace korvast::har::tool
