// har diff: headers present in only one file; differences of type, shape,
// labels, description and storage; and per header the count of values that
// differ beyond the tolerances, with the largest absolute and relative
// difference and where. Files that agree are said to, in one line.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace {

struct Where {
  double diff = 0;
  std::vector<std::string> at;
};

struct HeaderDiff {
  std::string name;
  std::vector<std::string> problems;  // type, shape, labels: the values cannot be set side by side
  std::vector<std::string> texts;     // description, storage
  std::size_t values = 0, differing = 0;
  Where abs, rel;
  bool Differs() const { return !problems.empty() || !texts.empty() || differing > 0; }
};

// The labels of position i of a header: element names or 1-based indices.
std::vector<std::string> Position(const Header& h, const std::vector<std::size_t>& shape, const std::vector<Dim>& dims,
                                  std::size_t i) {
  std::vector<std::string> at;
  switch (h.kind()) {
    case Kind::Strings:
      return {std::to_string(i + 1)};
    case Kind::Integers:
    case Kind::Reals:
      break;
  }
  for (std::size_t k = 0; k < shape.size(); ++k) {
    at.push_back(ElementLabel(dims[k], i % shape[k]));
    i /= shape[k];
  }
  return at;
}

std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? std::string(sep) : "") + parts[i];
  return s;
}

std::string NumberText(double v) {
  if (std::isinf(v)) return "inf";
  std::ostringstream s;
  s.precision(9);
  s << v;
  return s.str();
}

// Counts the values that differ beyond the tolerances: value(i) gives the
// pair at i, for each i of positions (rising); every other position holds
// the same value in both. The largest differences are the first met.
template <typename Positions, typename Pair>
void CompareAt(const Header& a, std::size_t count, const Positions& positions, const Pair& value, const DiffOptions& o,
               HeaderDiff& d) {
  d.values = count;
  std::size_t at_abs = 0, at_rel = 0;
  positions([&](std::size_t i) {
    const auto [x, y] = value(i);
    const double abs = std::fabs(x - y);
    if (!differs(x, y, {o.rtol, o.atol, o.rtol_of})) return;
    ++d.differing;
    const double rel = y != 0 ? abs / std::fabs(y) : std::numeric_limits<double>::infinity();
    if (abs > d.abs.diff) d.abs.diff = abs, at_abs = i;
    if (rel > d.rel.diff) d.rel.diff = rel, at_rel = i;
  });
  if (d.differing > 0) {
    const std::vector<std::size_t> shape = a.shape();
    const std::vector<Dim> dims = a.dims();
    d.abs.at = Position(a, shape, dims, at_abs);
    d.rel.at = Position(a, shape, dims, at_rel);
  }
}

// Every position of two arrays in memory but those in runs of equal bytes:
// values with the same bits never differ (NaN against the same NaN is not
// counted either), so such runs are passed over whole.
template <typename T>
auto Unequal(std::span<const T> va, std::span<const T> vb) {
  return [va, vb](const auto& f) {
    const std::size_t n = std::min(va.size(), vb.size());
    constexpr std::size_t kRun = 512;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % kRun == 0 && n - i >= kRun && std::memcmp(&va[i], &vb[i], kRun * sizeof(T)) == 0) {
        i += kRun - 1;
        continue;
      }
      f(i);
    }
  };
}

// Every position of the shorter of the two.
auto Every(std::size_t n) {
  return [n](const auto& f) {
    for (std::size_t i = 0; i < n; ++i) f(i);
  };
}

void CompareIntegers(const Header& a, const Header& b, const DiffOptions& o, HeaderDiff& d) {
  const std::span<const std::int32_t> va = a.integers(), vb = b.integers();
  CompareAt(
      a, va.size(), Unequal(va, vb), [&](std::size_t i) { return std::pair<double, double>(va[i], vb[i]); }, o, d);
}

// Two arrays stored sparse are compared entry by entry, zeros implied
// between: the positions that neither stores hold 0 in both, which no
// tolerance counts. Two arrays in memory are compared value by value, runs
// of equal bytes passed over; an array stored sparse against one that is
// not, value by value from its entries.
void CompareReals(const Header& a, const Header& b, const DiffOptions& o, HeaderDiff& d) {
  if (!StoredSparse(a) && !StoredSparse(b)) {
    const std::span<const float> va = a.reals(), vb = b.reals();
    CompareAt(
        a, va.size(), Unequal(va, vb), [&](std::size_t i) { return std::pair<double, double>(va[i], vb[i]); }, o, d);
    return;
  }
  RealValues va(a), vb(b);
  const auto pair = [&](std::size_t i) { return std::pair<double, double>(va.at(i), vb.at(i)); };
  if (va.sparse() && vb.sparse()) {
    const std::vector<Header::Entry>&ea = va.entries(), &eb = vb.entries();
    auto stored = [&](const auto& f) {
      std::size_t i = 0, j = 0;
      while (i < ea.size() || j < eb.size()) {
        constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
        const std::size_t next = std::min<std::size_t>(i < ea.size() ? ea[i].index : kNone,
                                                       j < eb.size() ? eb[j].index : kNone);
        f(next);
        if (i < ea.size() && ea[i].index == next) ++i;
        if (j < eb.size() && eb[j].index == next) ++j;
      }
    };
    CompareAt(a, va.size(), stored, pair, o, d);
    return;
  }
  CompareAt(a, va.size(), Every(std::min(va.size(), vb.size())), pair, o, d);
}

// Appended piece by piece (a false -Wrestrict of g++ 12 at -O3 on
// `"literal" + std::string&&`, GCC bug 105651).
std::string Quoted(std::string_view text) {
  std::string s(1, '"');
  s += text;
  s += '"';
  return s;
}

// How the element names of dimension k differ: the first place they do.
std::string ElementsText(const Dim& a, const Dim& b, std::size_t k) {
  const std::string dim = "dimension " + std::to_string(k + 1) + " (" + DimName(a, k) + "): ";
  if (a.elements.empty() || b.elements.empty())
    return dim + "element names in the " + (a.elements.empty() ? "second" : "first") + " file only";
  std::size_t i = 0;
  while (i < a.elements.size() && i < b.elements.size() && a.elements[i] == b.elements[i]) ++i;
  return dim + "element " + std::to_string(i + 1) + " is " + Quoted(a.elements[i]) + " and " +
         Quoted(b.elements[i]);
}

// What differs besides the values and the labels: the description and the
// storage. (A "2R" matrix, which the writers write as a real array, is taken
// as the array it is read as.)
std::vector<std::string> TextDifferences(const Header& a, const Header& b) {
  std::vector<std::string> out;
  if (a.description() != b.description())
    out.push_back("description " + Quoted(a.description()) + " and " + Quoted(b.description()));
  if (a.storage() != b.storage())
    out.push_back("storage " + std::string(a.storage()) + " and " + std::string(b.storage()));
  return out;
}

HeaderDiff Compare(const Header& a, const Header& b, const DiffOptions& o) {
  HeaderDiff d;
  d.name = a.name();
  d.texts = TextDifferences(a, b);
  if (a.type() != b.type()) {
    d.texts.clear();
    d.problems.push_back("type " + std::string(a.type()) + " and " + std::string(b.type()));
    return d;
  }
  if (a.shape() != b.shape()) {
    d.problems.push_back("shape " + ShapeText(a.shape()) + " and " + ShapeText(b.shape()));
    return d;
  }
  const std::vector<Dim> da = a.dims(), db = b.dims();
  for (std::size_t k = 0; k < da.size(); ++k) {
    if (da[k].set != db[k].set)
      d.problems.push_back("dimension " + std::to_string(k + 1) + ": set " + DimName(da[k], k) + " and " +
                           DimName(db[k], k));
    else if (da[k].elements != db[k].elements)
      d.problems.push_back(ElementsText(da[k], db[k], k));
  }
  switch (a.kind()) {
    case Kind::Strings: {
      const auto sa = a.strings(), sb = b.strings();
      d.values = sa.size();
      for (std::size_t i = 0; i < sa.size() && i < sb.size(); ++i)
        if (sa[i] != sb[i] && d.differing++ == 0) d.abs.at = {std::to_string(i + 1)};
      break;
    }
    case Kind::Integers:
      CompareIntegers(a, b, o, d);
      break;
    case Kind::Reals:
      CompareReals(a, b, o, d);
      break;
  }
  return d;
}

// The file's texts (names, elements) are Latin-1; JSON is UTF-8.
std::vector<std::string> Utf8(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(latin1_to_utf8(t));
  return out;
}

nlohmann::ordered_json WhereJson(const Where& w) {
  return {{"difference", std::isinf(w.diff) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(w.diff)},
          {"at", Utf8(w.at)}};
}

}  // namespace

HeaderDifference CompareHeaders(const Header& a, const Header& b, const DiffOptions& options) {
  const HeaderDiff d = Compare(a, b, options);
  return !d.problems.empty() ? HeaderDifference::kShape
                             : d.differing > 0 ? HeaderDifference::kValues : HeaderDifference::kSame;
}

int RunDiff(const std::string& path_a, const std::string& path_b, const DiffOptions& o, std::ostream& out) {
  if (!(o.rtol >= 0) || !(o.atol >= 0)) throw Failure("tolerances must be 0 or more");
  const File a = OpenFile(path_a);
  const File b = OpenFile(path_b);
  LoadValues(a, path_a);
  LoadValues(b, path_b);
  std::vector<std::string> only_a, only_b;
  std::vector<HeaderDiff> diffs;
  Guarded("", [&] {
    for (const Header& h : a) {
      const Header* other = b.find(h.name());
      if (other == nullptr) only_a.push_back(h.name());
      else if (HeaderDiff d = Compare(h, *other, o); d.Differs()) diffs.push_back(std::move(d));
    }
    for (const Header& h : b)
      if (a.find(h.name()) == nullptr) only_b.push_back(h.name());
  });
  const bool same = only_a.empty() && only_b.empty() && diffs.empty();
  if (o.json) {
    nlohmann::ordered_json headers = nlohmann::ordered_json::array();
    for (const HeaderDiff& d : diffs) {
      std::vector<std::string> problems = d.problems;
      problems.insert(problems.end(), d.texts.begin(), d.texts.end());
      nlohmann::ordered_json j = {{"name", latin1_to_utf8(d.name)}, {"problems", Utf8(problems)}, {"values", d.values},
                          {"differing", d.differing}};
      if (d.differing > 0) {
        j["largest_absolute"] = WhereJson(d.abs);
        j["largest_relative"] = WhereJson(d.rel);
      }
      headers.push_back(j);
    }
    const nlohmann::ordered_json all = {{"same", same}, {"only_in_a", Utf8(only_a)}, {"only_in_b", Utf8(only_b)},
                                         {"headers", headers}};
    out << all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return same ? kOk : kDifferent;
  }
  // The file's texts (names, sets, elements) as UTF-8; the paths as given.
  for (const std::string& n : only_a) out << "only in " << path_a << ": " << latin1_to_utf8(n) << '\n';
  for (const std::string& n : only_b) out << "only in " << path_b << ": " << latin1_to_utf8(n) << '\n';
  for (const HeaderDiff& d : diffs) {
    const std::string name = latin1_to_utf8(d.name);
    for (const std::string& p : d.problems) out << name << ": " << latin1_to_utf8(p) << '\n';
    for (const std::string& p : d.texts) out << name << ": " << latin1_to_utf8(p) << '\n';
    if (d.differing == 0) continue;
    out << name << ": " << d.differing << " of " << d.values << " values differ";
    if (!d.abs.at.empty() && d.abs.diff == 0) {
      out << ", the first at (" << latin1_to_utf8(Joined(d.abs.at, ",")) << ")\n";
      continue;
    }
    out << "; largest absolute difference " << NumberText(d.abs.diff) << " at ("
        << latin1_to_utf8(Joined(d.abs.at, ",")) << "); largest relative difference " << NumberText(d.rel.diff)
        << " at (" << latin1_to_utf8(Joined(d.rel.at, ",")) << ")\n";
  }
  if (same)
    out << path_a << " and " << path_b << " agree" << (o.rtol > 0 || o.atol > 0 ? " within the tolerances" : "")
        << '\n';
  return same ? kOk : kDifferent;
}

}  // namespace korvast::har::tool
