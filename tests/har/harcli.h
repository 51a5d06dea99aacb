// Running the real `har` program in a scratch directory for its end-to-end
// tests: the fixture with its small file of every kind, a file of sums, and
// a run on a terminal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/har_api.h"
#include "support/testutil.h"

namespace harcli {

using namespace korvast::har;
using testutil::TempDir;

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

class HarCli : public ::testing::Test {
 protected:
  TempDir work, aux;

  void SetUp() override { BuildSmall(work.file("small.har")); }

  // Runs har with args in the work directory, with env added to its
  // environment.
  RunResult Run(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {});

  // Four headers covering each kind of CSV: a labelled real array with an
  // unlabelled dimension and an element needing quotes, an integer matrix,
  // strings, and a single value.
  static void BuildSmall(const std::string& path);
};

// A labelled three-dimensional array whose sums over YEAR show the number
// format: 0.1 + 0.2 in double is not 0.3, but shows as 0.3 once rounded to
// float like the values themselves.
void BuildTrade(const std::string& path);

// Runs har in dir with standard error on a new terminal of the given width,
// and standard output too when both_outputs (else to a file); returns what
// the terminal showed, its line ends as "\n".
std::string RunOnTerminal(const std::string& dir, const std::vector<std::string>& args, int& status,
                          bool both_outputs = false, unsigned short width = 80);

}  // namespace harcli
