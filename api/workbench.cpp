// The pieces shared by aggregate, extract, stack and the cell comparison.
#include <cmath>
#include <limits>

#include "api/detail/workbench.h"

namespace korvast::har::detail {

// Helpers for comparing headers and copying them between files. WriterLike opens a writer with the
// source file's framing and its history plus one line; AddCopy then adds headers to it, rebuilding
// real arrays in the storage they had. SetKey drops blanks and raises only a to z, so "Reg a" and
// "REGA" share a key while other bytes stay as they are.
std::string SetKey(std::string_view set) {
  std::string k;
  for (const char c : set)
    if (c != ' ') k += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return k;
}

std::string Q(std::string_view s) {
  // Appended piece by piece (a false -Wrestrict of g++ 12 at -O3 on
  // `"literal" + std::string&&`, GCC bug 105651).
  std::string q(1, '"');
  q += s;
  q += '"';
  return q;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size() && i < 20; ++i) {
    if (i) s += ", ";
    s += Q(names[i]);
  }
  if (names.size() > 20) s += ", ...";
  return s;
}

void ValuesInto(const Header& h, std::vector<double>& scratch) {
  scratch.resize(h.size());
  h.reals_into(scratch);
}

Storage StorageOf(const Header& h) { return h.storage() == "SPSE" ? Storage::sparse : Storage::full; }

void AddCopy(Writer& w, const Header& h, std::vector<double>& scratch) {
  if (h.kind() != Kind::Reals) return w.add(h, Storage::keep);
  const auto fill = [&](std::span<float> out) {
    if (h.storage() == "SPSE") {
      // Only the stored entries are set, so the other elements of out must already be zero.
      for (const Header::Entry& e : h.entries()) out[e.index] = e.value;
      return;
    }
    ValuesInto(h, scratch);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(scratch[i]);
  };
  // The file's values are finite (the reader replaces any other), so the
  // copy is refused for nothing the original holds.
  BuildOptions keep_all;
  keep_all.allow_nonfinite = true;
  // Storage::keep would treat the rebuilt array as made in memory and apply the automatic rule, so
  // the original's storage is named.
  w.add(Header::reals_in_place(h.name(), h.description(), h.shape(), fill, h.dims(), keep_all), StorageOf(h));
}

void RoundInto(std::span<const double> sums, std::span<float> out, std::string_view header) {
  constexpr double kMax = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < sums.size(); ++i) {
    // The negated <= also refuses NaN, which fails every comparison, along with infinities and
    // values such as 1e39.
    if (!(std::fabs(sums[i]) <= kMax))
      Refuse("header " + Q(header) + ": a result (" + std::to_string(sums[i]) +
             ") is beyond the range of single precision");
    out[i] = static_cast<float>(sums[i]);
  }
}

Writer WriterLike(const std::string& path, const File& like, std::string_view program, std::string_view line,
                  std::optional<bool> durable) {
  WriteOptions wo;
  wo.framing = like.framing();
  wo.storage = Storage::keep;
  wo.program = std::string(program);
  wo.durable = durable;
  std::vector<std::string> lines;
  std::string description = "File History";
  for (const Header& h : like.history())
    if (h.name() == "XXHS") {
      description = std::string(h.description());
      // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, leaving an
      // empty string.
      for (const std::string& s : h.strings()) lines.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
  // History strings are 60 characters long, so a longer line is cut.
  std::string added(line.substr(0, 60));
  lines.push_back(added);
  const Header history = Header::history(lines, description);
  return Writer(path, wo, history);
}

void Refuse(const std::string& text) { throw Error(text); }

}  // namespace korvast::har::detail
