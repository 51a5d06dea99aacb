/*
 * Words the program's own messages: its version, the answer to an unknown subcommand, and a
 * failure. An unknown name is compared with each subcommand by edit distance, and the nearest is
 * suggested, or all are listed when none is near enough.
 */
#include "tools/har/usage.h"

#include <algorithm>
#include <korvast/har/version.h>

#include "api/har_api.h"

namespace korvast::har::tool {
namespace {

// Edits (insertions, deletions, replacements and swaps of neighbours) that
// make a into b.
std::size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b, so row 0 and
  // column 0 are pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap costs one edit: "lsit" is 1 from "list", where two replacements would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string VersionText() { return std::string("har ") + KORVAST_HAR_VERSION; }

std::string UnknownSubcommand(const std::vector<std::string>& args, const std::vector<std::string>& subcommands) {
  // Skips the program's name; with no arguments at all the offset is 0, since begin() + 1 would
  // pass the end. An empty argument counts as a name.
  const auto first = std::find_if(args.begin() + (args.empty() ? 0 : 1), args.end(),
                                  [](const std::string& a) { return a.empty() || a[0] != '-'; });
  if (first == args.end() || std::find(subcommands.begin(), subcommands.end(), *first) != subcommands.end()) return {};
  const std::string& given = *first;
  std::string best;
  std::size_t best_distance = 3;  // a suggestion is at most two edits away, or the start of the name
  for (const std::string& s : subcommands) {
    // A start of two or more letters counts as one edit however long the name is. The strict
    // comparison below keeps the earlier subcommand on a tie.
    const std::size_t d = s.starts_with(given) && given.size() >= 2 ? 1 : Distance(given, s);
    if (d < best_distance) best_distance = d, best = s;
  }
  std::string text = "unknown subcommand \"" + message_to_utf8(given) + "\" (";
  if (!best.empty()) return text + "did you mean " + best + "?)";
  text += "the subcommands are ";
  for (std::size_t i = 0; i < subcommands.size(); ++i) text += (i == 0 ? "" : ", ") + subcommands[i];
  return text + ")";
}

void ReportFailure(std::ostream& err, const std::string& text, const std::string& classic, bool debug) {
  err << "har: " << message_to_utf8(text) << '\n';
  if (debug && !classic.empty()) err << "har: the library's text: " << message_to_utf8(classic) << '\n';
}

}  // namespace korvast::har::tool
