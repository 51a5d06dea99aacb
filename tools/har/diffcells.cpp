// har diff --cells, --summary and -o: the cell-by-cell comparison of the C++
// interface, printed as text or CSV, and the differences written as a file.
#include <charconv>
#include <cmath>
#include <memory>

#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/formats/csv.h"

namespace korvast::har::tool {

namespace {

// With no format or precision given, to_chars writes the shortest text that reads back as the same
// double, so 0.1 stays 0.1 and no digits are lost. That text fits well within 64 characters.
std::string Number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The change from a to b in percent, to 4 significant digits; "n/a" for a 0.
std::string Percent(double a, double b) {
  if (a == 0) return "n/a";
  char buf[64];
  // Dividing by |a| keeps the direction of the change: from -50 to -40 is 100 * 10 / 50, a rise of
  // 20%.
  const auto r = std::to_chars(buf, buf + sizeof buf, 100 * (b - a) / std::fabs(a), std::chars_format::general, 4);
  return std::string(buf, r.ptr) + "%";
}

std::string Labels(const std::vector<std::string>& at) {
  std::string s;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (i) s += ',';
    s += latin1_to_utf8(at[i]);
  }
  return s;
}

bool EndsWith(const std::string& s, std::string_view end) {
  // The sizes are tested first because the subtraction is unsigned: for an s shorter than end it
  // would wrap, and compare would throw.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void PrintSummary(const HeaderSummary& s, std::ostream& out) {
  out << latin1_to_utf8(s.header) << ": ";
  if (!s.not_compared.empty()) {
    out << "not compared (" << s.not_compared << ")\n";
    return;
  }
  if (s.differing == 0) {
    out << "no cells differ (of " << s.cells << ")\n";
    return;
  }
  out << s.differing << " of " << s.cells << " cells differ; largest difference " << Number(s.largest) << " at ("
      << Labels(s.largest_at) << ")";
  // largest_percent is already a percentage. Measured from 100 to 100 + p, Percent gives p back,
  // so 12.5 goes in as 112.5 and prints as 12.5%.
  if (s.largest_percent)
    out << "; largest change " << Percent(100, 100 + *s.largest_percent) << " at (" << Labels(s.largest_percent_at)
        << ")";
  out << '\n';
}

}  // namespace

int RunDiffCells(const std::string& path_a, const std::string& path_b, const DiffOptions& o, std::ostream& out) {
  if (!o.cells && !o.summary && o.output.empty()) throw Failure("nothing to do: give --cells, --summary or -o");
  // Without --cells, -o goes to write_changes below, not to the CSV code, so a .csv name is
  // refused before either file is opened.
  if (!o.cells && EndsWith(o.output, ".csv")) throw Failure("-o " + o.output + ": a CSV of cells needs --cells");
  const File a = OpenFile(path_a);
  const File b = OpenFile(path_b);
  const Tolerance t{o.rtol, o.atol, o.rtol_of};
  // Stays null unless the cells go to a named file. If the comparison throws, it is destroyed
  // without commit() and the target is not replaced.
  std::unique_ptr<OutputFile> csv;
  std::string line;
  const auto cell = [&](const CellDifference& c) {
    if (!o.output.empty()) {
      line.clear();
      // The percentage is a bare number at full precision here: from 3 to 4 gives
      // 33.333333333333336, where the text form gives 33.33%. Labels joined by commas make a field
      // that gets quoted.
      AppendCsvRecord(line, {latin1_to_utf8(c.header), Labels(c.at), Number(c.a), Number(c.b), Number(c.b - c.a),
                             c.a == 0 ? "n/a" : Number(100 * (c.b - c.a) / std::fabs(c.a))});
      if (csv) csv->write(line);
      else out << line;
      return;
    }
    out << latin1_to_utf8(c.header) << " (" << Labels(c.at) << "): " << Number(c.a) << " -> " << Number(c.b)
        << ", B-A " << Number(c.b - c.a) << ", change " << Percent(c.a, c.b) << '\n';
  };
  const std::vector<HeaderSummary> all = Guarded("", [&] {
    if (o.cells && !o.output.empty()) {
      AppendCsvRecord(line, {"header", "elements", "A", "B", "B-A", "percent"});
      if (o.output == "-") out << line;  // the CSV to standard output
      else (csv = std::make_unique<OutputFile>(o.output))->write(line);
    }
    std::vector<HeaderSummary> s = o.cells ? diff_cells(a, b, t, cell) : diff_cells(a, b, t);
    if (csv) csv->commit();
    return s;
  });
  bool differ = false;
  for (const HeaderSummary& s : all) {
    if (s.differing > 0) differ = true;
    bool apart = !s.not_compared.empty();  // differs, but not cell by cell
    // Strings have no cells, so CompareHeaders decides whether they differ. It ignores description
    // and storage: equal strings under different descriptions count as the same. Any other reason
    // for not comparing counts as a difference.
    if (s.not_compared == "strings") {
      const Header* other = b.find(s.header);
      apart = other != nullptr && Guarded("", [&] { return CompareHeaders(a[s.header], *other, o); }) !=
                                      HeaderDifference::kSame;
    }
    differ = differ || apart;
    if (o.summary) PrintSummary(s, out);
    // --cells lists cells; a header that differs otherwise is named beside
    // them (not into a CSV on standard output).
    else if (o.cells && apart && o.output != "-")
      out << latin1_to_utf8(s.header) << ": not compared cell by cell (" << s.not_compared << ")\n";
  }
  if (!o.cells && !o.output.empty()) {
    const std::vector<std::string> left = Guarded("", [&] { return write_changes(a, b, o.output); });
    for (const std::string& l : left) out << "left out of " << o.output << ": " << latin1_to_utf8(l) << '\n';
  }
  return differ ? kDifferent : kOk;
}

}  // namespace korvast::har::tool
