// har check: reads a file with every check and lists each problem; of a
// damaged file, the headers that could be read and the stretches that could
// not, with their reasons.
#include <algorithm>
#include <filesystem>
#include <map>

#include "api/fileops.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace {

// A header may declare far more values than its records carry (values no
// record carries are zeros), so that a small file holds an array of any
// size: every reader then needs memory and time for the declared size. The
// header's bytes are at most the file's, so a declared size this many times
// the file's (and above a floor) is reported.
constexpr double kFarBeyond = 64;
constexpr double kFarFloor = 16 << 20;

std::string FarBeyond(const Header& h, std::uint64_t file_bytes) {
  double values = 1;
  for (const std::size_t n : h.shape()) values *= static_cast<double>(n);
  double bytes = values * 4;
  if (h.kind() == Kind::Strings) {
    std::size_t longest = 1;
    for (const std::string& s : h.strings()) longest = std::max(longest, s.size());
    bytes = values * static_cast<double>(longest);
  }
  if (bytes < kFarFloor || bytes < kFarBeyond * static_cast<double>(file_bytes)) return "";
  return "header \"" + latin1_to_utf8(h.name()) + "\": declares " + ShapeText(h.shape()) + " = " +
         std::to_string(static_cast<std::uint64_t>(values)) + " values in a file of " + std::to_string(file_bytes) +
         " bytes (readers need memory for every declared value)";
}

// The headers read, and each stretch of the file that gave none with its
// reason.
void ReportDamage(const File& file, const std::vector<Damage>& damage, std::ostream& out) {
  std::string read;
  for (const Header& h : file) read += (read.empty() ? "" : ", ") + latin1_to_utf8(h.name());
  out << "read: " << (read.empty() ? "no header" : read) << '\n';
  for (const Damage& d : damage) out << "not read: " << DamageText(d) << '\n';
}

}  // namespace

int RunCheck(const std::string& path, std::ostream& out) {
  std::vector<std::string> problems;
  std::vector<Damage> damage;
  std::optional<File> file;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(PathOfName(path), ec);
  {
    // Read whole in one call: the bar only says that it is under way.
    const Progress bar("reading " + path, ec ? 0 : size, false);
    file = Guarded(path, [&] { return File::salvage(path, damage); });
  }
  std::map<std::string, int> seen;
  const std::uint64_t file_bytes = ec ? 0 : size;
  for (const Header& h : *file) {
    if (const std::string far = FarBeyond(h, file_bytes); !far.empty()) problems.push_back(far);
    const std::string name = h.name();
    if (++seen[name] == 2) problems.push_back("header \"" + latin1_to_utf8(name) + "\" appears more than once");
    if (!name.starts_with("XX")) {
      // The name checked as the writers check it.
      try {
        (void)Header::strings(name, "", {});
      } catch (const Error& e) {
        problems.push_back("header \"" + latin1_to_utf8(name) + "\": " + e.what());
      }
    }
    if (h.bad_reals() > 0)
      problems.push_back("header \"" + latin1_to_utf8(name) + "\": " + std::to_string(h.bad_reals()) +
                         " values not finite, replaced");
  }
  const auto count = [](std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  out << path << ": " << to_string(file->framing()) << " framing, " << count(file->size(), "header");
  if (!damage.empty()) out << " read, " << count(damage.size(), "damaged part") << " skipped";
  out << (problems.empty() && damage.empty() ? ", no problems\n" : "\n");
  if (!damage.empty()) ReportDamage(*file, damage, out);
  for (const std::string& p : problems) out << p << '\n';
  return problems.empty() && damage.empty() ? kOk : kDifferent;
}

}  // namespace korvast::har::tool
