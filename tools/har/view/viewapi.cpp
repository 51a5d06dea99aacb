/*
 * Answers the viewer's requests for the list of headers, the details of one header and a window of
 * its cells. A request's texts are turned to Latin-1, the header is found and its values loaded,
 * the layout and window are worked out, and the answer is built as text: the head first, then
 * totals, then cells. Row and column totals of real arrays are kept between requests in a small
 * list guarded by a mutex, while integer totals are added up anew for each request. The viewparts
 * functions at the end lend the same helpers to other code.
 */
#include "tools/har/view/viewapi.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "tools/har/formats/csv.h"
#include "tools/har/formats/headercsv.h"
#include "tools/har/numtext.h"
#include "tools/har/slice.h"
#include "tools/har/view/viewbinary.h"
#include "tools/har/view/viewparts.h"

namespace korvast::har::tool {

namespace {

using Json = nlohmann::ordered_json;

// The most cells one window may ask for.
constexpr std::size_t kMaxWindowCells = std::size_t{1} << 22;
// How many views keep their totals.
constexpr std::size_t kKeptTotals = 8;

SliceError BadRequest(const std::string& what) { return SliceError(SliceError::Kind::kBadRequest, what); }

Reply MakeReply(std::string type, std::string body) {
  Reply r;
  r.type = std::move(type);
  r.body = std::move(body);
  return r;
}

Reply JsonAnswer(std::string body) { return MakeReply("application/json", std::move(body)); }

bool IsAscii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every text of j from Latin-1 to UTF-8 (keys are the server's own).
void ToUtf8(Json& j) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    // ASCII reads the same in both encodings and is left alone. Other text must pass here only
    // once: a second pass would take the UTF-8 bytes for Latin-1 characters and encode them again.
    if (!IsAscii(s)) s = latin1_to_utf8(s);
  } else if (j.is_structured()) {
    for (auto& x : j) ToUtf8(x);
  }
}

// Takes its own copy, because the conversion changes the texts in place. Bytes that are still not
// UTF-8 are replaced in the output instead of making dump throw.
std::string Dump(Json j) {
  ToUtf8(j);
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The parameters of a request with their texts in Latin-1, as the file's. A
// text that is not UTF-8 of Latin-1 characters is taken as it is (and then
// mostly names nothing).
Params FromPage(const Params& q) {
  Params out;
  for (const auto& [k, v] : q) {
    std::string latin1;
    // The converted text is used only when the conversion succeeded; ASCII and unconvertible texts
    // go in unchanged.
    out.emplace(k, IsAscii(v) || !utf8_to_latin1(v, latin1) ? v : latin1);
  }
  return out;
}

// A JSON number, null where not finite. A value as stored (a 32-bit float)
// goes as the float's shortest text, as the CSV has it; a sum as the double's.
void AppendNumber(std::string& out, double v, bool stored = false) {
  // JSON has no way to write NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[40];
  // Narrowing first gives the short text: the float nearest 0.1, widened to double, would
  // otherwise print as 0.10000000149011612. For a sum the narrowing would lose digits, so stored
  // must be set only for values that came from a float.
  out.append(buf, stored ? ShortestText(buf, static_cast<float>(v)) : ShortestText(buf, v));
}

void AppendNumbers(std::string& out, const std::vector<double>& values, bool stored = false) {
  out.reserve(out.size() + values.size() * 16 + 2);  // most numbers take fewer than 16 characters
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    AppendNumber(out, values[i], stored);
  }
  out += ']';
}

Json Summary(const Header& h) {
  Json dims = Json::array();
  const std::vector<Dim> d = h.dims();
  const std::vector<std::size_t> shape = h.shape();
  // The shape decides how many dimensions are listed; one without a Dim entry gets an empty set
  // name.
  for (std::size_t k = 0; k < shape.size(); ++k)
    dims.push_back({{"set", k < d.size() ? d[k].set : std::string()}, {"size", shape[k]}});
  return {{"name", h.name()},
          {"type", std::string(h.type())},
          {"kind", std::string(to_string(h.kind()))},
          {"storage", std::string(h.storage())},
          {"description", std::string(h.description())},
          {"dims", dims}};
}

std::size_t Count(const Params& q, const std::string& key, std::size_t fallback) {
  const auto it = q.find(key);
  if (it == q.end()) return fallback;
  std::size_t n = 0;
  const std::string& s = it->second;
  // from_chars takes no sign or leading space for an unsigned type and stops at the first
  // character that is no digit. "12a" therefore leaves r.ptr short of the end and is refused, as
  // is a number too large for size_t, which sets r.ec.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw BadRequest(key + " must be a whole number, not \"" + s + "\"");
  return n;
}

// A dimension parameter: absent gives fallback, "-" none.
int DimParam(const Params& q, const std::string& key, const std::vector<Dim>& dims, int fallback) {
  const auto it = q.find(key);
  if (it == q.end()) return fallback;
  if (it->second == "-") return kNoDim;
  // The text counts from 1 but the result from 0, so "2" gives 1.
  return ResolveDim(dims, it->second);
}

// The view of a real array the parameters ask for.
SliceLayout RealLayout(const Params& q, const std::vector<Dim>& dims, const std::vector<std::size_t>& shape) {
  SliceLayout layout = DefaultLayout(shape.size());
  // Rows and columns are settled before the where entries, which are checked against them.
  layout.rows = DimParam(q, "rows", dims, layout.rows);
  layout.cols = DimParam(q, "cols", dims, layout.cols);
  const auto [first, last] = q.equal_range("where");
  for (auto it = first; it != last; ++it) {
    const std::string& w = it->second;
    // Splits at the first '=', so an element's name may contain one but a set's name may not:
    // "S=A=B" fixes S to the element "A=B".
    const std::size_t eq = w.find('=');
    if (eq == std::string::npos) throw BadRequest("where needs DIM=ELEMENT, not \"" + w + "\"");
    const int d = ResolveDim(dims, std::string_view(w).substr(0, eq));
    if (d == layout.rows || d == layout.cols) throw BadRequest("dimension " + std::to_string(d + 1) + " is shown: it cannot be fixed");
    // A dimension fixed twice keeps the element of the later entry; one without an entry keeps the
    // default layout's choice.
    layout.pick[static_cast<std::size_t>(d)] =
        static_cast<std::ptrdiff_t>(ResolveElement(dims, shape, d, std::string_view(w).substr(eq + 1)));
  }
  return layout;
}

// The dimensions of a real array padded to its rank.
std::vector<Dim> DimsOf(const Header& h) {
  std::vector<Dim> d = h.dims();
  // After this any dimension number below the rank can index the result, which Label relies on;
  // the dimensions added are blank.
  d.resize(h.shape().size());
  return d;
}

std::string Label(const std::vector<Dim>& dims, int d, std::size_t i, const char* none) {
  // For an absent dimension the index i is ignored and the caller's text stands for its single row
  // or column.
  return d == kNoDim ? std::string(none) : ElementLabel(dims[static_cast<std::size_t>(d)], i);
}

// An integer matrix as a table: rows the first dimension unless cols=1.
struct IntView {
  // A view only: the header's integers must outlive it.
  std::span<const std::int32_t> v;
  std::size_t n_rows = 0, n_cols = 0;  // of the matrix
  bool transposed = false;
  std::size_t rows() const { return transposed ? n_cols : n_rows; }
  std::size_t cols() const { return transposed ? n_rows : n_cols; }
  double at(std::size_t r, std::size_t c) const {
    // The first dimension varies fastest in v. In a matrix of 2 rows and 3 columns, element (1, 2)
    // is v[1 + 2 * 2] = v[5]; transposed, it is asked for as (2, 1) and gives v[1 + 2 * 2] again.
    // Nothing is checked here, so r and c must lie within rows() and cols().
    return transposed ? v[c + r * n_rows] : v[r + c * n_rows];
  }
};

IntView IntegerLayout(const Params& q, const Header& h) {
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> dims(2);
  IntView iv;
  iv.n_rows = shape.size() > 0 ? shape[0] : 0;
  // A shape of one dimension is shown as a single column; an empty shape gives no rows.
  iv.n_cols = shape.size() > 1 ? shape[1] : 1;
  // Swapping takes both parameters: rows=2 and cols=1 give 1 and 0, the transposed table, while
  // rows=2 alone meets the default 1 for cols and is refused as the same dimension twice.
  const int rows = DimParam(q, "rows", dims, 0), cols = DimParam(q, "cols", dims, 1);
  if (rows == kNoDim || cols == kNoDim || rows == cols) throw BadRequest("an integer matrix shows both dimensions");
  if (q.count("where") != 0) throw BadRequest("an integer matrix has no dimension to fix");
  iv.transposed = rows == 1;
  iv.v = h.integers();
  // at() indexes by the shape alone, so a count of values that differs from it must be stopped
  // here.
  if (iv.v.size() != iv.n_rows * iv.n_cols) throw BadRequest("the matrix does not hold its shape");
  return iv;
}

// Holds everything the totals depend on: a view of NAME with rows 0, cols 1 and a third dimension
// fixed to element 2 might read "NAME|0|1|-1|-1|2", where -1 marks a summed dimension or an unused
// entry.
std::string LayoutKey(const std::string& name, const SliceLayout& s) {
  std::string k = name + "|" + std::to_string(s.rows) + "|" + std::to_string(s.cols);
  for (const std::ptrdiff_t p : s.pick) {
    k += '|';
    k += std::to_string(p);
  }
  return k;
}

struct Window {
  std::size_t r0, nr, c0, nc;
};

Window WindowOf(const Params& q, std::size_t rows, std::size_t cols) {
  Window w{Count(q, "r0", 0), Count(q, "nr", 100), Count(q, "c0", 0), Count(q, "nc", 100)};
  // The starts are clipped first, so that the subtractions below cannot wrap around. Of 250 rows,
  // r0=200 with nr=100 leaves 50; r0=900 becomes 250 and leaves an empty window, not an error.
  w.r0 = std::min(w.r0, rows);
  w.c0 = std::min(w.c0, cols);
  w.nr = std::min(w.nr, rows - w.r0);
  w.nc = std::min(w.nc, cols - w.c0);
  // Dividing avoids the product nr * nc, which could overflow. With 100 columns up to 4194304 /
  // 100 = 41943 rows pass.
  if (w.nc != 0 && w.nr > kMaxWindowCells / w.nc)
    throw BadRequest("a window holds at most " + std::to_string(kMaxWindowCells) + " cells");
  return w;
}

// The common part of every slice answer, up to and without the closing brace.
std::string SliceHead(const Header& h, std::size_t rows, std::size_t cols, int row_dim, int col_dim, const Window& w,
                      const std::vector<std::string>& row_labels, const std::vector<std::string>& col_labels) {
  // Dimensions go out counted from 1, so kNoDim (-1) becomes 0.
  Json j = {{"name", h.name()},
            {"kind", std::string(to_string(h.kind()))},
            {"rows", rows},
            {"cols", cols},
            {"row_dim", row_dim + 1},
            {"col_dim", col_dim + 1},
            {"r0", w.r0},
            {"nr", w.nr},
            {"c0", w.c0},
            {"nc", w.nc},
            {"row_labels", row_labels},
            {"col_labels", col_labels}};
  std::string s = Dump(j);
  // Removes the closing brace so that callers can append totals and cells as text, without a JSON
  // value for each number.
  s.pop_back();
  return s;
}

void AppendTotals(std::string& out, const std::vector<double>& rows, const std::vector<double>& cols, double all) {
  out += ",\"row_totals\":";
  AppendNumbers(out, rows);
  out += ",\"col_totals\":";
  AppendNumbers(out, cols);
  out += ",\"total\":";
  AppendNumber(out, all);
}

std::vector<double> Part(const std::vector<double>& v, std::size_t from, std::size_t n) {
  // Needs from + n to be within v; WindowOf's clipping ensures it for the totals of a view.
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

}  // namespace

using namespace viewbinary;

// Expects parameters already passed through FromPage, since names are compared in the file's
// Latin-1. The header returned belongs to file_.
const Header& ViewApi::Find(const Params& q) const {
  const auto it = q.find("name");
  if (it == q.end() || it->second.empty()) throw BadRequest("name the header: name=...");
  const Header* h = viewparts::FindAny(file_, it->second);
  if (h == nullptr) throw SliceError(SliceError::Kind::kNotFound, "no header \"" + it->second + "\"");
  return *h;
}

std::shared_ptr<const ViewApi::Totals> ViewApi::TotalsOf(const std::string& key,
                                                         const std::function<Totals()>& make) const {
  // Must be called with mutex_ held, as both callers below do.
  auto kept = [&]() -> std::shared_ptr<const Totals> {
    for (const auto& [k, t] : totals_)
      if (k == key) return t;
    return nullptr;
  };
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (auto t = kept()) return t;
  }
  // Made without the lock (it may take a while); another thread may have
  // made the same meanwhile.
  auto made = std::make_shared<const Totals>(make());
  const std::lock_guard<std::mutex> lock(mutex_);
  // If another thread was first, its totals are returned and these dropped, so a key is never
  // listed twice.
  if (auto t = kept()) return t;
  // Drops the entry added longest ago, however recently it was used. Requests still reading it
  // hold their own shared pointer.
  if (totals_.size() >= kKeptTotals) totals_.erase(totals_.begin());
  totals_.emplace_back(key, made);
  return made;
}

Reply ViewApi::Headers() const {
  Json headers = Json::array(), history = Json::array();
  for (const Header& h : file_) headers.push_back(Summary(h));
  for (const Header& h : file_.history()) history.push_back(Summary(h));
  // Converted before the path joins them, and dumped directly below: Dump would convert these
  // texts a second time and the path wrongly.
  ToUtf8(headers);
  ToUtf8(history);
  // The path is the system's bytes, not the file's Latin-1.
  const Json j = {{"file", path_}, {"headers", headers}, {"history", history}};
  return JsonAnswer(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Reply ViewApi::HeaderInfo(const Params& page) const {
  const Params q = FromPage(page);
  const Header& h = Find(q);
  Json j = Summary(h);
  const std::vector<Dim> dims = h.dims();
  for (std::size_t k = 0; k < j["dims"].size(); ++k) {
    // A dimension beyond those the header describes is named by its number from 1, so k = 2 gives
    // "dim3", and has no element names.
    j["dims"][k]["name"] = k < dims.size() ? DimName(dims[k], k) : "dim" + std::to_string(k + 1);
    j["dims"][k]["elements"] = k < dims.size() ? dims[k].elements : std::vector<std::string>();
  }
  return JsonAnswer(Dump(j));
}

Reply ViewApi::Slice(const Params& page) const {
  const Params q = FromPage(page);
  const Header& h = Find(q);
  // The spans taken from vh do not own their values, so held must stay in scope until the cells
  // have been written. Names and shape are read from h, the values from vh.
  const auto held = Load(h);
  const Header& vh = *held->header;
  const Form form = FormOf(q);
  std::string out;
  switch (h.kind()) {
    case Kind::Strings: {
      if (form == Form::kBinary) throw BadRequest("strings have no binary form: ask for format=json");
      const std::span<const std::string> s = vh.strings();
      const Window w = WindowOf(q, s.size(), 1);
      std::vector<std::string> labels;
      for (std::size_t i = w.r0; i < w.r0 + w.nr; ++i) labels.push_back(std::to_string(i + 1));
      out = SliceHead(h, s.size(), 1, 0, kNoDim, w, labels, {"string"});
      // The cells pass through Dump on their own, since the head was already converted and
      // SliceHead's result is plain text.
      out += ",\"cells\":" + Dump(Json(std::vector<std::string>(s.begin() + static_cast<std::ptrdiff_t>(w.r0),
                                                                  s.begin() + static_cast<std::ptrdiff_t>(w.r0 + w.nr))));
      break;
    }
    case Kind::Integers: {
      const IntView iv = IntegerLayout(q, vh);
      const Window w = WindowOf(q, iv.rows(), iv.cols());
      std::vector<std::string> rl, cl;
      for (std::size_t r = w.r0; r < w.r0 + w.nr; ++r) rl.push_back(std::to_string(r + 1));
      for (std::size_t c = w.c0; c < w.c0 + w.nc; ++c) cl.push_back(std::to_string(c + 1));
      out = SliceHead(h, iv.rows(), iv.cols(), iv.transposed ? 1 : 0, iv.transposed ? 0 : 1, w, rl, cl);
      std::vector<double> cells, rt(w.nr, 0.0), ct(w.nc, 0.0);
      double all = 0;
      // Walks the whole matrix, not just the window: the total of a shown row takes in its columns
      // outside the window too, and all takes in every cell. A double holds each 32-bit integer
      // exactly.
      for (std::size_t r = 0; r < iv.rows(); ++r)
        for (std::size_t c = 0; c < iv.cols(); ++c) {
          const double v = iv.at(r, c);
          all += v;
          if (r >= w.r0 && r < w.r0 + w.nr) rt[r - w.r0] += v;
          if (c >= w.c0 && c < w.c0 + w.nc) ct[c - w.c0] += v;
        }
      for (std::size_t r = w.r0; r < w.r0 + w.nr; ++r)
        for (std::size_t c = w.c0; c < w.c0 + w.nc; ++c) cells.push_back(iv.at(r, c));
      AppendTotals(out, rt, ct, all);
      if (form == Form::kBinary) {
        const Cells<double> bin(cells.size());
        std::copy(cells.begin(), cells.end(), bin.values.get());
        // Leaves before the closing brace is added at the end, so Binary is given the head still
        // open.
        return Binary(std::move(out), bin);
      }
      out += ",\"cells\":";
      AppendNumbers(out, cells);
      break;
    }
    case Kind::Reals: {
      const std::vector<std::size_t> shape = h.shape();
      const std::vector<Dim> dims = DimsOf(h);
      const SliceLayout layout = RealLayout(q, dims, shape);
      const tool::Slice s(vh.reals(), shape, layout);
      const Window w = WindowOf(q, s.rows(), s.cols());
      std::vector<std::string> rl, cl;
      for (std::size_t r = w.r0; r < w.r0 + w.nr; ++r) rl.push_back(Label(dims, layout.rows, r, ""));
      for (std::size_t c = w.c0; c < w.c0 + w.nc; ++c) cl.push_back(Label(dims, layout.cols, c, "value"));
      out = SliceHead(h, s.rows(), s.cols(), layout.rows, layout.cols, w, rl, cl);
      // The totals cover the whole view and their key leaves the window out, so moving the window
      // over the same view can reuse them. The function is called, if at all, before TotalsOf
      // returns, which makes capturing the local s by reference sound.
      const auto totals = TotalsOf(LayoutKey(h.name(), layout), [&] {
        Totals t;
        s.totals(t.rows, t.cols);
        // Adding the row totals gives the grand total without another pass over the cells.
        for (const double v : t.rows) t.all += v;
        return t;
      });
      // Only the window's share of the row and column totals is sent, but each is the sum over its
      // full line.
      AppendTotals(out, Part(totals->rows, w.r0, w.nr), Part(totals->cols, w.c0, w.nc), totals->all);
      if (form == Form::kBinary) {
        // A cell that is one stored value goes as the float it is, a sum as a double.
        if (!s.sums()) {
          const Cells<float> cells(w.nr * w.nc);
          s.window(w.r0, w.nr, w.c0, w.nc, cells.span());
          return Binary(std::move(out), cells);
        }
        const Cells<double> cells(w.nr * w.nc);
        s.window(w.r0, w.nr, w.c0, w.nc, cells.span());
        return Binary(std::move(out), cells);
      }
      out += ",\"cells\":";
      // Without summed dimensions each cell is a stored float and is written with the float's
      // shorter text.
      AppendNumbers(out, s.window(w.r0, w.nr, w.c0, w.nc), !s.sums());
      break;
    }
  }
  out += '}';
  return JsonAnswer(std::move(out));
}


namespace viewparts {

const Header* FindAny(const File& f, std::string_view name) {
  // A header of the file hides one of the same name in the history; among the history's the first
  // match is taken.
  if (const Header* h = f.find(name)) return h;
  for (const Header& h : f.history())
    if (h.name() == name) return &h;
  return nullptr;
}

// The tool:: in these forwarders is needed: the bare name would find the viewparts function itself
// and call it without end.
Params FromPage(const Params& q) { return tool::FromPage(q); }
std::string Dump(nlohmann::ordered_json j) { return tool::Dump(std::move(j)); }
void AppendNumbers(std::string& out, const std::vector<double>& values, bool stored) {
  tool::AppendNumbers(out, values, stored);
}
SliceLayout RealLayout(const Params& q, const std::vector<Dim>& dims, const std::vector<std::size_t>& shape) {
  return tool::RealLayout(q, dims, shape);
}
std::vector<Dim> DimsOf(const Header& h) { return tool::DimsOf(h); }
std::string Label(const std::vector<Dim>& dims, int d, std::size_t i, const char* none) {
  return tool::Label(dims, d, i, none);
}
Window WindowOf(const Params& q, std::size_t rows, std::size_t cols) {
  const auto w = tool::WindowOf(q, rows, cols);
  // Copies field by field into the viewparts Window, a separate type from the one used above; the
  // order of the fields must agree.
  return {w.r0, w.nr, w.c0, w.nc};
}

}  // namespace viewparts

}  // namespace korvast::har::tool
