// Extracting: the headers named and, in each, the elements selected.
#include "api/extract.h"

#include <unordered_map>
#include <unordered_set>

#include "api/detail/internal.h"
#include "api/detail/workbench.h"
#include "api/file.h"
#include "api/writer.h"

namespace korvast::har {

namespace {

using detail::Q;
using detail::Refuse;
using detail::SetKey;

// The input positions kept along one dimension of header h.
std::vector<std::size_t> Kept(const Header& h, const Dim& d, const Selection& s) {
  // The keys are views into d.elements, so they stay good only while that list is unchanged. If a
  // name occurs twice in the set, emplace keeps its first position.
  std::unordered_map<std::string_view, std::size_t> at;
  for (std::size_t i = 0; i < d.elements.size(); ++i) at.emplace(d.elements[i], i);
  std::vector<std::size_t> kept;
  // Absent names are gathered rather than refused one at a time, so that a single message lists
  // them all. The result follows the selection's order: C, A taken from A, B, C gives 2, 0.
  std::vector<std::string> missing;
  for (const std::string& e : s.elements) {
    const auto it = at.find(e);
    if (it == at.end()) missing.push_back(e);
    else kept.push_back(it->second);
  }
  if (!missing.empty()) {
    std::vector<std::string> has(d.elements.begin(), d.elements.end());
    Refuse("header " + Q(h.name()) + ": set " + Q(d.set) + " has no element " + detail::NameList(missing) +
           " (it has " + detail::NameList(has) + ")");
  }
  return kept;
}

// The stored entries of a sparse array put at their places in the result:
// cost follows the entries, not the size the array declares.
void Scatter(const Header& h, const std::vector<std::size_t>& shape, const std::vector<std::vector<std::size_t>>& kept,
             const std::vector<std::size_t>& out_shape, std::span<float> values) {
  constexpr std::size_t kDropped = static_cast<std::size_t>(-1);
  std::vector<std::vector<std::size_t>> place(shape.size());  // [dimension][input position] -> result offset
  std::size_t stride = 1;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    place[k].assign(shape[k], kDropped);
    // The offset already holds the stride, so an entry's place is a plain sum over the dimensions.
    // With shape 3 x 2 and kept {2, 0} and {1}, place is {1, dropped, 0} and {dropped, 0}; entry
    // index 5 splits into 2 and 1 and lands at 0, index 3 splits into 0 and 1 and lands at 1.
    for (std::size_t j = 0; j < kept[k].size(); ++j) place[k][kept[k][j]] = j * stride;
    stride *= out_shape[k];
  }
  for (const Header::Entry& e : h.entries()) {
    std::size_t i = e.index, t = 0;
    bool dropped = false;
    for (std::size_t k = 0; k < shape.size() && !dropped; ++k) {
      const std::size_t o = place[k][i % shape[k]];
      i /= shape[k];
      dropped = o == kDropped;
      // Adding kDropped wraps t, which does no harm: the loop ends there and t is not used.
      t += o;
    }
    // Places without a stored entry are not touched and keep what the span held on entry.
    if (!dropped) values[t] = e.value;
  }
}

}  // namespace

void extract(const std::string& in, const std::string& out, const ExtractOptions& o) {
  const File f = File::open(in);
  for (const std::string& n : o.headers)
    if (f.find(n) == nullptr) Refuse("no header " + Q(n) + " in " + in);
  // Set names are compared through SetKey, element names exactly as given.
  std::unordered_set<std::string> sets;
  for (const Selection& s : o.where) {
    if (!sets.insert(SetKey(s.set)).second) Refuse("set " + Q(s.set) + " is selected twice");
    if (s.elements.empty()) Refuse("set " + Q(s.set) + ": no element selected");
    std::unordered_set<std::string> seen;
    for (const std::string& e : s.elements)
      if (!seen.insert(e).second) Refuse("set " + Q(s.set) + ": element " + Q(e) + " is selected twice");
  }
  std::vector<const Header*> kept;
  for (const Header& h : f) {
    bool named = o.headers.empty();
    // Comparing addresses keeps just the header that find returns for a name, and naming it twice
    // still keeps it once.
    for (const std::string& n : o.headers) named = named || f.find(n) == &h;
    if (named) kept.push_back(&h);
  }
  // Null means the dimension is kept whole. At most one selection can match, since repeated sets
  // were refused above.
  const auto selection = [&](const Dim& d) -> const Selection* {
    for (const Selection& s : o.where)
      if (SetKey(s.set) == SetKey(d.set)) return &s;
    return nullptr;
  };
  // The refusals first, before anything is written; and the sets' elements,
  // for the "1C" headers that list them.
  std::unordered_map<std::string, std::vector<std::string>> elements_of;
  for (const Header* h : kept)
    if (h->is_real())
      for (const Dim& d : h->dims())
        if (const Selection* s = selection(d)) {
          // Called for its refusal alone; the positions are worked out again when the header is
          // written.
          Kept(*h, d, *s);
          elements_of.emplace(SetKey(d.set), d.elements);
        }
  // This check also guarantees that the elements_of.at lookup below finds every selected set.
  for (const Selection& s : o.where)
    if (!elements_of.contains(SetKey(s.set))) Refuse("no header kept has the set " + Q(s.set));

  // Two elements of a set REG give "extracted REG:2"; with no selection the line counts the
  // headers instead.
  std::string line = "extracted";
  for (const Selection& s : o.where) line += " " + s.set + ":" + std::to_string(s.elements.size());
  if (o.where.empty()) line += " " + std::to_string(kept.size()) + " headers";
  Writer w = detail::WriterLike(out, f, o.program, line, o.durable);
  std::vector<double> scratch;
  for (const Header* hp : kept) {
    const Header& h = *hp;
    if (h.kind() == Kind::Strings) {
      const Selection* cut = nullptr;
      for (const Selection& s : o.where) {
        const std::vector<std::string>& e = elements_of.at(SetKey(s.set));
        const auto values = h.strings();
        // Sizes are compared first, which keeps the index within both lists; the strings must then
        // match in the set's own order.
        bool same = values.size() == e.size();
        for (std::size_t i = 0; same && i < e.size(); ++i) same = detail::Trimmed(values[i]) == e[i];
        if (same) cut = &s;
      }
      if (cut == nullptr) w.add(h, Storage::keep);
      else w.add(Header::strings(h.name(), h.description(), cut->elements));
      continue;
    }
    std::vector<Dim> dims = h.is_real() ? h.dims() : std::vector<Dim>{};
    std::vector<std::vector<std::size_t>> positions;
    bool cut = false;
    const std::vector<std::size_t> shape = h.shape();
    for (std::size_t k = 0; k < dims.size(); ++k) {
      std::vector<std::size_t> p;
      if (const Selection* s = selection(dims[k])) {
        p = Kept(h, dims[k], *s);
        // The new labels take the same order as the positions in p, so each value keeps its
        // element name.
        dims[k].elements = s->elements;
        cut = true;
      } else {
        for (std::size_t i = 0; i < shape[k]; ++i) p.push_back(i);
      }
      positions.push_back(std::move(p));
    }
    if (!cut) {
      detail::AddCopy(w, h, scratch);
      continue;
    }
    std::vector<std::size_t> out_shape, stride(shape.size(), 1);
    for (std::size_t k = 0; k < shape.size(); ++k) {
      out_shape.push_back(positions[k].size());
      // Input strides, with the first dimension varying fastest: shape 3 x 2 gives 1, 3.
      if (k > 0) stride[k] = stride[k - 1] * shape[k - 1];
    }
    const auto fill = [&](std::span<float> values) {
      // Sparse headers skip the expansion into scratch.
      if (h.storage() == "SPSE") return Scatter(h, shape, positions, out_shape, values);
      detail::ValuesInto(h, scratch);
      std::vector<std::size_t> at(shape.size(), 0);
      for (std::size_t t = 0; t < values.size(); ++t) {
        std::size_t i = 0;
        for (std::size_t k = 0; k < shape.size(); ++k) i += positions[k][at[k]] * stride[k];
        values[t] = static_cast<float>(scratch[i]);
        // Steps the output position like an odometer: a dimension that reaches its end returns to
        // 0 and carries into the next.
        for (std::size_t k = 0; k < shape.size() && ++at[k] == out_shape[k]; ++k) at[k] = 0;
      }
    };
    w.add(Header::reals_in_place(h.name(), h.description(), out_shape, fill, dims), detail::StorageOf(h));
  }
  // Reached only after every kept header has been added; an exception on the way skips it.
  w.commit();
}

}  // namespace korvast::har
