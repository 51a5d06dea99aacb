// har check: reads a file with every check and lists each problem.
#include <filesystem>
#include <map>

#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

int RunCheck(const std::string& path, std::ostream& out) {
  std::vector<std::string> problems;
  std::optional<File> file;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  {
    // Read whole in one call: the bar only says that it is under way.
    const Progress bar("reading " + path, ec ? 0 : size, false);
    try {
      file = File::read(path);
    } catch (const Error& e) {
      // Read again stepping over bad headers: when that works, the file is
      // readable and the bad headers are a problem of it.
      ReadOptions skip;
      skip.skip_bad = true;
      file = OpenFile(path, true, skip);
      problems.push_back(std::string("headers skipped as bad; the first: ") + e.what());
    } catch (const std::system_error& e) {
      throw Failure(path + ": " + e.what());
    }
  }
  std::map<std::string, int> seen;
  for (const Header& h : *file) {
    const std::string name = h.name();
    if (++seen[name] == 2) problems.push_back("header \"" + name + "\" appears more than once");
    if (!name.starts_with("XX")) {
      // The name checked as the writers check it.
      try {
        (void)Header::strings(name, "", {});
      } catch (const Error& e) {
        problems.push_back("header \"" + name + "\": " + e.what());
      }
    }
    if (h.bad_reals() > 0)
      problems.push_back("header \"" + name + "\": " + std::to_string(h.bad_reals()) +
                         " values not finite, replaced");
  }
  for (const std::string& p : problems) out << p << '\n';
  if (problems.empty()) out << path << ": no problems\n";
  return problems.empty() ? kOk : kDifferent;
}

}  // namespace korvast::har::tool
