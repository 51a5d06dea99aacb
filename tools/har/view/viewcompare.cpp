/*
 * Answers the viewer's requests about two files at once, matching headers by name and elements by
 * label. Headers and HeaderInfo parse the JSON that each file's own ViewApi gives and add how the
 * two differ. Marks reads the values pair by pair and keeps its finished answer under a lock for
 * later calls. Slice builds a Side for each file, joins their row and column labels into a Union,
 * cuts the window out of that union and combines the two cells its index pairs lead to. An index
 * of -1 or an absent side gives NaN for a cell but 0 for a total.
 */
#include "tools/har/view/viewcompare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "tools/har/common.h"
#include "tools/har/slice.h"
#include "tools/har/view/viewparts.h"

namespace korvast::har::tool {

namespace {

using Json = nlohmann::ordered_json;
using namespace viewparts;

// Stands for a cell without a number. NaN survives subtraction and the percentage formula, so a
// difference with a missing side is itself NaN and needs no test of its own.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

SliceError BadRequest(const std::string& what) { return SliceError(SliceError::Kind::kBadRequest, what); }

Reply JsonReply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

bool IsStrings(const Header& h) { return h.kind() == Kind::Strings; }
bool IsIntegers(const Header& h) { return h.kind() == Kind::Integers; }

// Differs in what the index tells: type, shape, sets or elements.
bool ShapeDiffers(const Header& a, const Header& b) {
  return a.type() != b.type() || a.shape() != b.shape() || a.dims() != b.dims();
}

// The labels of one dimension of both files: BASE's, then OTHER's not in
// BASE; for each, its index in either file (or -1).
struct Union {
  std::vector<std::string> labels;
  // Both run parallel to labels. No entry is -1 in both, since each label came from at least one
  // of the files.
  std::vector<std::ptrdiff_t> in_base, in_other;
};

// Joins by label, not by position: BASE {A, B} and OTHER {B, C} give labels A, B, C with in_base
// 0, 1, -1 and in_other -1, 0, 1. BASE's order is kept, so its rows stay where they are when shown
// alone.
Union UnionOf(const std::vector<std::string>& base, const std::vector<std::string>& other) {
  Union u;
  std::unordered_map<std::string, std::size_t> at_other;
  // emplace leaves a key that is already there, so a label repeated in OTHER is found at its first
  // position.
  for (std::size_t i = 0; i < other.size(); ++i) at_other.emplace(other[i], i);
  std::unordered_map<std::string, std::size_t> at_base;
  for (std::size_t i = 0; i < base.size(); ++i) {
    at_base.emplace(base[i], i);
    const auto it = at_other.find(base[i]);
    u.labels.push_back(base[i]);
    u.in_base.push_back(static_cast<std::ptrdiff_t>(i));
    u.in_other.push_back(it == at_other.end() ? -1 : static_cast<std::ptrdiff_t>(it->second));
  }
  for (std::size_t i = 0; i < other.size(); ++i)
    if (at_base.find(other[i]) == at_base.end()) {
      u.labels.push_back(other[i]);
      u.in_base.push_back(-1);
      u.in_other.push_back(static_cast<std::ptrdiff_t>(i));
    }
  return u;
}

enum class Mode { kBase, kOther, kDiff, kPct };

// Without a compare parameter the answer is the difference. The names are matched exactly, and
// anything else is refused as a bad request.
Mode ModeOf(const Params& q) {
  const auto it = q.find("compare");
  const std::string m = it == q.end() ? "diff" : it->second;
  if (m == "base") return Mode::kBase;
  if (m == "other") return Mode::kOther;
  if (m == "diff") return Mode::kDiff;
  if (m == "pct") return Mode::kPct;
  throw BadRequest("compare must be base, other, diff or pct, not \"" + m + "\"");
}

// Used for cells and for totals alike, so a total is the combination of the two files' totals, not
// the sum of the combined cells. For percentages the two differ: 10 to 20 and 90 to 90 are 100 and
// 0, while their totals, 100 to 110, give 10.
double Combine(Mode m, double b, double o) {
  switch (m) {
    case Mode::kBase:
      return b;
    case Mode::kOther:
      return o;
    case Mode::kDiff:
      return o - b;
    case Mode::kPct:
      break;
  }
  // A BASE of 0 allows no percentage: 0 to 0 counts as no change, 0 to 5 gives NaN. A NaN in b is
  // not equal to 0, so it goes on to the formula and comes out as NaN.
  if (b == 0) return o == 0 ? 0 : kNone;
  // Dividing by the magnitude keeps the sign of the change: -50 to -40 gives 100 * 10 / 50 = 20, a
  // rise.
  return 100 * (o - b) / std::fabs(b);
}

// One file's side of a compared view: its cells by its own row and column.
struct Side {
  // Keeps the file's values in memory for as long as the side is used. Declared before slice, it
  // is destroyed after it.
  std::shared_ptr<const ValueStore::Values> held;
  std::unique_ptr<tool::Slice> slice;
  // Points into the values that held owns. Set for integer headers only; at() turns to it when
  // slice is null.
  const std::int32_t* ints = nullptr;  // a "2I" matrix, rows fastest
  std::size_t int_rows = 0;
  bool transposed = false;
  bool absent = false;  // a fixed element it lacks: no cells at all
  // Labels and totals cover this file's whole view, not the window asked for, and are indexed by
  // the file's own rows and columns, not by those of the union.
  std::vector<std::string> row_labels, col_labels;
  std::vector<double> row_totals, col_totals;

  double at(std::ptrdiff_t r, std::ptrdiff_t c) const {
    if (absent || r < 0 || c < 0) return kNone;
    const auto ur = static_cast<std::size_t>(r), uc = static_cast<std::size_t>(c);
    if (slice) return slice->at(ur, uc);
    // With 3 stored rows and 2 columns shown transposed, at(1, 2) reads ints[2 + 1 * 3] = ints[5],
    // the stored row 2 and column 1.
    return transposed ? ints[uc + ur * int_rows] : ints[ur + uc * int_rows];
  }
  // A missing row adds nothing, so its total is 0 where its cells are NaN: a row only in OTHER
  // with total 30 shows a difference of 30, and one only in BASE shows -100 percent.
  double row_total(std::ptrdiff_t r) const { return absent || r < 0 ? 0 : row_totals[static_cast<std::size_t>(r)]; }
  double col_total(std::ptrdiff_t c) const { return absent || c < 0 ? 0 : col_totals[static_cast<std::size_t>(c)]; }
};

std::vector<std::string> Numbered(std::size_t n) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(std::to_string(i + 1));
  return v;
}

// One file's side of the view the parameters ask for. A fixed element the
// file lacks leaves the side absent (its labels still those of the view).
Side SideOf(const ViewApi& api, const Header& index, const Params& q, int& row_dim, int& col_dim) {
  Side s;
  s.held = api.Load(index);
  // From here on the header is the one read with its values; index comes from the lazily opened
  // file and serves only to ask for them.
  const Header& h = *s.held->header;
  const std::vector<std::size_t> shape = h.shape();
  if (IsIntegers(h)) {
    // A shape of one dimension is taken as a single column, and an empty shape as no rows.
    const std::size_t rows = shape.size() > 0 ? shape[0] : 0, cols = shape.size() > 1 ? shape[1] : 1;
    const auto it = q.find("rows");
    s.transposed = it != q.end() && it->second == "2";
    s.ints = h.integers().data();
    s.int_rows = rows;
    row_dim = s.transposed ? 1 : 0;
    col_dim = s.transposed ? 0 : 1;
    s.row_labels = Numbered(s.transposed ? cols : rows);
    s.col_labels = Numbered(s.transposed ? rows : cols);
    s.row_totals.assign(s.row_labels.size(), 0);
    s.col_totals.assign(s.col_labels.size(), 0);
    // at() reads ints, int_rows and transposed, so these must be set before the totals are summed
    // through it.
    for (std::size_t r = 0; r < s.row_labels.size(); ++r)
      for (std::size_t c = 0; c < s.col_labels.size(); ++c) {
        const double v = s.at(static_cast<std::ptrdiff_t>(r), static_cast<std::ptrdiff_t>(c));
        s.row_totals[r] += v;
        s.col_totals[c] += v;
      }
    return s;
  }
  const std::vector<Dim> dims = DimsOf(h);
  SliceLayout layout;
  try {
    layout = RealLayout(q, dims, shape);
  } catch (const SliceError& e) {
    // Only a name that was not found may mean a lacking element; other errors go on to the caller.
    if (e.kind() != SliceError::Kind::kNotFound) throw;
    // An element of a fixed dimension this file lacks.
    Params shown;
    for (const auto& [k, v] : q)
      if (k != "where") shown.emplace(k, v);
    // Without the where parameters the shown dimensions still give their labels, which the union
    // needs. If the missing name was not in a where, this second call throws again and the request
    // fails. The cells and totals of this layout are not shown, as absent hides them.
    layout = RealLayout(shown, dims, shape);
    s.absent = true;
  }
  row_dim = layout.rows;
  col_dim = layout.cols;
  s.slice = std::make_unique<tool::Slice>(h.reals(), shape, layout);
  for (std::size_t r = 0; r < s.slice->rows(); ++r) s.row_labels.push_back(Label(dims, layout.rows, r, ""));
  for (std::size_t c = 0; c < s.slice->cols(); ++c) s.col_labels.push_back(Label(dims, layout.cols, c, "value"));
  s.slice->totals(s.row_totals, s.col_totals);
  return s;
}

// The largest change in percent, |OTHER - BASE| / |BASE|, of two headers of
// one shape; null where every changed value was 0 in BASE.
template <typename T>
Json LargestChange(std::span<const T> base, std::span<const T> other) {
  // -1 means that no pair could be used; a usable pair gives at least 0, so a negative result at
  // the end becomes null.
  double most = -1;
  for (std::size_t i = 0; i < base.size() && i < other.size(); ++i) {
    const double b = static_cast<double>(base[i]), o = static_cast<double>(other[i]);
    // Pairs with a BASE of 0 or a value that is not finite are passed over, so one of them cannot
    // turn the maximum into infinity or NaN. A change from 4 to 5 gives 1 / 4 * 100 = 25.
    if (b != 0 && std::isfinite(b) && std::isfinite(o)) most = std::max(most, std::fabs(o - b) / std::fabs(b) * 100);
  }
  return most < 0 ? Json(nullptr) : Json(most);
}

Json LargestChange(const Header& base, const Header& other) {
  if (IsIntegers(base) && IsIntegers(other)) return LargestChange(base.integers(), other.integers());
  if (!IsStrings(base) && !IsStrings(other)) return LargestChange(base.reals(), other.reals());
  // Strings have no change in percent.
  return nullptr;
}

Json OnlyMarks(const Union& u, std::size_t from, std::size_t n) {
  Json a = Json::array();
  for (std::size_t i = from; i < from + n; ++i)
    a.push_back(u.in_base[i] < 0 ? "other" : u.in_other[i] < 0 ? "base" : "");
  return a;
}

}  // namespace

Reply CompareApi::Headers() const {
  Json base = Json::parse(base_.Headers().body), other = Json::parse(other_.Headers().body);
  // History headers get no mark (see Marks).
  auto merge = [&](const char* key, std::span<const Header> in_base, std::span<const Header> in_other) {
    const bool history = std::string_view(key) == "history";
    Json out = Json::array();
    for (std::size_t i = 0; i < in_base.size(); ++i) {
      // Relies on ViewApi::Headers listing the headers in the order of the file's own span, so
      // that position i is the same header in both.
      Json h = base[key][i];
      const Header* o = FindAny(other_.file(), in_base[i].name());
      h["in"] = o ? "both" : "base";
      h["mark"] = history ? "" : !o ? "only-base" : ShapeDiffers(in_base[i], *o) ? "shape" : "";
      out.push_back(h);
    }
    for (std::size_t i = 0; i < in_other.size(); ++i)
      if (FindAny(base_.file(), in_other[i].name()) == nullptr) {
        Json h = other[key][i];
        h["in"] = "other";
        h["mark"] = history ? "" : "only-other";
        out.push_back(h);
      }
    return out;
  };
  // The texts are UTF-8 already.
  const Json j = {{"file", base_.path()},
                  {"other", other_.path()},
                  {"headers", merge("headers", base_.file().headers(), other_.file().headers())},
                  {"history", merge("history", base_.file().history(), other_.file().history())}};
  return JsonReply(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Reply CompareApi::Marks() const {
  // Held for the whole comparison: a second request arriving meanwhile waits and then takes the
  // kept answer instead of reading both files again. If a load throws, marks_ stays unset and the
  // next request starts over.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (marks_) return JsonReply(*marks_);
  Json marks = Json::object(), changes = Json::object();
  auto mark = [&](const Header& b) {
    const Header* o = FindAny(other_.file(), b.name());
    if (o == nullptr) return marks[b.name()] = "only-base";
    // Decided from the index, so the values of such a pair are never read.
    if (ShapeDiffers(b, *o)) return marks[b.name()] = "shape";
    // One pair at a time, each dropped from the budget as others come.
    const auto vb = base_.Load(b);
    const auto vo = other_.Load(*o);
    switch (CompareHeaders(*vb->header, *vo->header, options_)) {
      case HeaderDifference::kSame:
        return marks[b.name()] = "same";
      case HeaderDifference::kShape:
        return marks[b.name()] = "shape";
      case HeaderDifference::kValues:
        break;
    }
    // Only headers marked "values" get an entry in changes.
    changes[b.name()] = LargestChange(*vb->header, *vo->header);
    return marks[b.name()] = "values";
  };
  // History headers (dates, programs, lines of history) differ between any
  // two runs: they are listed apart and never marked, as har diff leaves
  // them out.
  for (const Header& h : base_.file()) mark(h);
  for (const Header& h : other_.file()) if (FindAny(base_.file(), h.name()) == nullptr) marks[h.name()] = "only-other";
  marks_ = Dump(Json{{"marks", marks}, {"changes", changes}});
  return JsonReply(*marks_);
}

Reply CompareApi::HeaderInfo(const Params& page) const {
  const Params q = FromPage(page);
  const auto it = q.find("name");
  const std::string name = it == q.end() ? std::string() : it->second;
  const Header* b = name.empty() ? nullptr : FindAny(base_.file(), name);
  const Header* o = name.empty() ? nullptr : FindAny(other_.file(), name);
  if (b == nullptr && o != nullptr) {
    Json j = Json::parse(other_.HeaderInfo(page).body);
    j["in"] = "other";
    return JsonReply(j.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // The case of a header only in OTHER has returned above, so b is not null wherever o is not null
  // below.
  Json j = Json::parse(base_.HeaderInfo(page).body);  // refuses what is in neither
  j["in"] = o ? "both" : "base";
  j["comparable"] = o != nullptr && b->type() == o->type() && b->shape().size() == o->shape().size() &&
                    (!IsIntegers(*b) || b->shape() == o->shape());
  if (o != nullptr && !IsStrings(*b) && b->shape().size() == o->shape().size()) {
    const std::vector<Dim> db = DimsOf(*b), dob = DimsOf(*o);
    const std::vector<std::size_t> sb = b->shape(), so = o->shape();
    for (std::size_t k = 0; k < sb.size(); ++k) {
      std::vector<std::string> eb, eo;
      for (std::size_t i = 0; i < sb[k]; ++i) eb.push_back(ElementLabel(db[k], i));
      for (std::size_t i = 0; i < so[k]; ++i) eo.push_back(ElementLabel(dob[k], i));
      const Union u = UnionOf(eb, eo);
      Json only_base = Json::array(), only_other = Json::array();
      for (std::size_t i = 0; i < u.labels.size(); ++i) {
        if (u.in_other[i] < 0) only_base.push_back(u.labels[i]);
        if (u.in_base[i] < 0) only_other.push_back(u.labels[i]);
      }
      Json dim = {{"only_base", only_base}, {"only_other", only_other}};
      // The list is replaced only where at least one file names its elements; otherwise the labels
      // only serve to count the size.
      if (!db[k].elements.empty() || !dob[k].elements.empty()) dim["elements"] = u.labels;
      dim["size"] = u.labels.size();
      // The labels are Latin-1 while j was parsed from UTF-8. Dump converts them, and parsing its
      // text back lets them be merged into j, which is then written without a second conversion.
      const Json utf8 = Json::parse(Dump(dim));
      for (const auto& [key, value] : utf8.items()) j["dims"][k][key] = value;
    }
  }
  return JsonReply(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Reply CompareApi::Slice(const Params& page) const {
  const Params q = FromPage(page);
  const Mode mode = ModeOf(q);
  const auto it = q.find("name");
  if (it == q.end() || it->second.empty()) throw BadRequest("name the header: name=...");
  const Header* b = FindAny(base_.file(), it->second);
  const Header* o = FindAny(other_.file(), it->second);
  if (b == nullptr || o == nullptr)
    throw SliceError(SliceError::Kind::kNotFound, "\"" + it->second + "\" is not in both files");
  // Real headers need only the same rank, as their elements are matched by label and may differ in
  // number. Integer rows and columns have just their numbers as labels, so their shapes must be
  // equal.
  if (IsStrings(*b) || b->type() != o->type() || b->shape().size() != o->shape().size() ||
      (IsIntegers(*b) && b->shape() != o->shape()))
    throw BadRequest(it->second + " cannot be compared cell by cell (type or rank differ, or strings): "
                     "show BASE or OTHER");
  int rows_b = kNoDim, cols_b = kNoDim, rows_o = kNoDim, cols_o = kNoDim;
  const Side sb = SideOf(base_, *b, q, rows_b, cols_b);
  const Side so = SideOf(other_, *o, q, rows_o, cols_o);
  // With one side absent the view is still shown, its cells missing on that side; with both there
  // is nothing to show.
  if (sb.absent && so.absent) throw SliceError(SliceError::Kind::kNotFound, "neither file has the elements fixed");
  const Union ur = UnionOf(sb.row_labels, so.row_labels), uc = UnionOf(sb.col_labels, so.col_labels);
  // The window counts in rows and columns of the union, so r0 and c0 may lie beyond the end of
  // either file alone. The label ranges below need it to stay within the sizes passed here.
  const Window w = WindowOf(q, ur.labels.size(), uc.labels.size());
  Json j = {{"name", b->name()},
            {"kind", IsIntegers(*b) ? "integers" : "reals"},
            {"rows", ur.labels.size()},
            {"cols", uc.labels.size()},
            {"row_dim", rows_b + 1},
            {"col_dim", cols_b + 1},
            {"r0", w.r0},
            {"nr", w.nr},
            {"c0", w.c0},
            {"nc", w.nc},
            {"row_labels", std::vector<std::string>(ur.labels.begin() + static_cast<std::ptrdiff_t>(w.r0),
                                                    ur.labels.begin() + static_cast<std::ptrdiff_t>(w.r0 + w.nr))},
            {"col_labels", std::vector<std::string>(uc.labels.begin() + static_cast<std::ptrdiff_t>(w.c0),
                                                    uc.labels.begin() + static_cast<std::ptrdiff_t>(w.c0 + w.nc))},
            {"row_only", OnlyMarks(ur, w.r0, w.nr)},
            {"col_only", OnlyMarks(uc, w.c0, w.nc)}};
  std::string out = Dump(j);
  // Takes off the closing brace, so that the numbers can be appended as text; it is put back at
  // the end.
  out.pop_back();
  std::vector<double> cells, rt, ct;
  for (std::size_t r = w.r0; r < w.r0 + w.nr; ++r)
    for (std::size_t c = w.c0; c < w.c0 + w.nc; ++c)
      cells.push_back(Combine(mode, sb.at(ur.in_base[r], uc.in_base[c]), so.at(ur.in_other[r], uc.in_other[c])));
  for (std::size_t r = w.r0; r < w.r0 + w.nr; ++r)
    rt.push_back(Combine(mode, sb.row_total(ur.in_base[r]), so.row_total(ur.in_other[r])));
  for (std::size_t c = w.c0; c < w.c0 + w.nc; ++c)
    ct.push_back(Combine(mode, sb.col_total(uc.in_base[c]), so.col_total(uc.in_other[c])));
  // Each cell lies in exactly one row, so the row totals alone make the grand total. They cover
  // the whole view, so it stays the same as the window moves.
  double tb = 0, to = 0;
  if (!sb.absent) for (const double v : sb.row_totals) tb += v;
  if (!so.absent) for (const double v : so.row_totals) to += v;
  // True only when one file is shown and its cells are single stored values; differences,
  // percentages, sums and integers are not.
  const bool stored = (mode == Mode::kBase && sb.slice && !sb.slice->sums()) ||
                      (mode == Mode::kOther && so.slice && !so.slice->sums());
  out += ",\"row_totals\":";
  AppendNumbers(out, rt);
  out += ",\"col_totals\":";
  AppendNumbers(out, ct);
  std::string total;
  AppendNumbers(total, {Combine(mode, tb, to)});
  // AppendNumbers writes a list, and the answer needs a bare number: "[12.5]" has 6 characters,
  // and the 4 from position 1 are 12.5.
  out += ",\"total\":" + total.substr(1, total.size() - 2);
  out += ",\"cells\":";
  AppendNumbers(out, cells, stored);
  out += '}';
  return JsonReply(std::move(out));
}

}  // namespace korvast::har::tool
