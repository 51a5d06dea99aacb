// Aggregating a file: real arrays summed (or averaged) over the groups of
// mapped sets, header by header, through the atomic writer.
#include "api/aggregate.h"

#include <algorithm>
#include <unordered_map>

#include "api/detail/internal.h"
#include "api/detail/workbench.h"

namespace korvast::har {

namespace {

using detail::Q;
using detail::Refuse;
using detail::SetKey;

// A map settled against the file: each element's group, by name.
struct Resolved {
  std::string set;                  // as the file names it
  std::string renamed;              // the set of groups
  std::vector<std::string> elements;  // the set's elements, as the file orders them
  std::vector<std::string> groups;    // in the order the map first names them
  std::unordered_map<std::string, std::size_t> group_of;  // element -> index into groups
  std::string source;
};

Resolved Resolve(const File& f, const Mapping& m) {
  const std::string key = SetKey(m.set);
  Resolved r;
  r.source = m.source.empty() ? "the map" : m.source;
  std::string first;
  for (const Header& h : f) {
    if (!h.is_real()) continue;
    for (const Dim& d : h.dims())
      if (SetKey(d.set) == key && first.empty()) {
        first = h.name();
        r.set = d.set;
        r.elements = d.elements;
      }
  }
  if (first.empty()) Refuse("no header has the set " + Q(m.set) + " (" + r.source + ")");
  if (r.elements.empty()) Refuse("header " + Q(first) + ": set " + Q(r.set) + " has no element names to map");
  r.renamed = m.rename.empty() ? r.set : m.rename;
  std::vector<MapEntry> entries = m.entries;
  if (!m.in_order.empty()) {
    if (m.in_order.size() != r.elements.size())
      Refuse(r.source + " gives " + std::to_string(m.in_order.size()) + " groups for the " +
             std::to_string(r.elements.size()) + " elements of set " + Q(r.set) + " (header " + Q(first) + ")");
    for (std::size_t i = 0; i < r.elements.size(); ++i) entries.push_back({r.elements[i], m.in_order[i]});
  }
  std::unordered_map<std::string, std::size_t> group_index;
  for (const MapEntry& e : entries) {
    const auto [g, fresh] = group_index.emplace(e.group, r.groups.size());
    if (fresh) r.groups.push_back(e.group);
    if (!r.group_of.emplace(e.element, g->second).second)
      Refuse("set " + Q(r.set) + ": element " + Q(e.element) + " is named twice in " + r.source);
  }
  return r;
}

// Every element of each dimension of set r in the file must be mapped, and
// every group get one of them.
void CheckDims(const File& f, const Resolved& r) {
  const std::string key = SetKey(r.set);
  std::unordered_map<std::string, bool> met;
  for (const Header& h : f) {
    if (!h.is_real()) continue;
    for (const Dim& d : h.dims()) {
      if (SetKey(d.set) != key) continue;
      if (d.elements.empty()) Refuse("header " + Q(h.name()) + ": set " + Q(r.set) + " has no element names to map");
      for (const std::string& e : d.elements) met[e] = true;
      std::vector<std::string> unmapped;
      for (const std::string& e : d.elements)
        if (!r.group_of.contains(e)) unmapped.push_back(e);
      if (!unmapped.empty())
        Refuse("header " + Q(h.name()) + ": set " + Q(r.set) + ": element" + (unmapped.size() > 1 ? "s " : " ") +
               detail::NameList(unmapped) + " not mapped to a group by " + r.source);
      std::vector<bool> filled(r.groups.size(), false);
      for (const std::string& e : d.elements) filled[r.group_of.at(e)] = true;
      std::vector<std::string> empty;
      for (std::size_t g = 0; g < filled.size(); ++g)
        if (!filled[g]) empty.push_back(r.groups[g]);
      if (!empty.empty())
        Refuse("header " + Q(h.name()) + ": set " + Q(r.set) + " has no element of group" +
               (empty.size() > 1 ? "s " : " ") + detail::NameList(empty) + " of " + r.source +
               ", which would be left empty");
    }
  }
  std::vector<std::string> strays;
  for (const auto& [e, g] : r.group_of)
    if (!met.contains(e)) strays.push_back(e);
  std::sort(strays.begin(), strays.end());
  if (!strays.empty())
    Refuse(r.source + " maps " + detail::NameList(strays) + ", which no header's set " + Q(r.set) + " has");
}

// Where each position of a header goes: per dimension, the offset in the
// result of each of its positions.
struct Plan {
  std::vector<std::size_t> shape, out_shape;
  std::vector<Dim> out_dims;
  std::vector<std::vector<std::size_t>> offset;  // [dimension][position]
  std::size_t out_size = 1;
  bool mapped = false;
};

Plan PlanOf(const Header& h, const std::vector<Resolved>& maps) {
  Plan p;
  p.shape = h.shape();
  const std::vector<Dim> dims = h.dims();
  std::vector<const Resolved*> by_dim(dims.size(), nullptr);
  for (std::size_t k = 0; k < dims.size(); ++k)
    for (const Resolved& r : maps)
      if (SetKey(dims[k].set) == SetKey(r.set)) by_dim[k] = &r, p.mapped = true;
  std::size_t stride = 1;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    const Resolved* r = by_dim[k];
    p.out_shape.push_back(r != nullptr ? r->groups.size() : p.shape[k]);
    p.out_dims.push_back(r != nullptr ? Dim{r->renamed, r->groups} : dims[k]);
    std::vector<std::size_t> off(p.shape[k]);
    for (std::size_t i = 0; i < off.size(); ++i) off[i] = (r != nullptr ? r->group_of.at(dims[k].elements[i]) : i) * stride;
    p.offset.push_back(std::move(off));
    stride *= p.out_shape[k];
  }
  p.out_size = stride;
  return p;
}

// The result position of input position i.
std::size_t Target(const Plan& p, std::size_t i) {
  std::size_t t = 0;
  for (std::size_t k = 0; k < p.shape.size(); ++k) {
    t += p.offset[k][i % p.shape[k]];
    i /= p.shape[k];
  }
  return t;
}

// The runs of the first dimension's positions that go to one result
// position each: [start, start + length) adds into offset.
struct Segment {
  std::size_t start, length, offset;
};

std::vector<Segment> SegmentsOf(const std::vector<std::size_t>& offsets) {
  std::vector<Segment> out;
  for (std::size_t i = 0; i < offsets.size(); ++i)
    if (!out.empty() && out.back().offset == offsets[i] && out.back().start + out.back().length == i)
      ++out.back().length;
    else
      out.push_back({i, 1, offsets[i]});
  return out;
}

// Adds one run of the first dimension (at v) into sums at base: each value
// widened to double and added to its result position in rising order.
void AddRun(const float* v, std::size_t base, const std::vector<Segment>& segments, double* sums) {
  for (const Segment& g : segments) {
    double a = sums[base + g.offset];
    for (std::size_t j = g.start; j < g.start + g.length; ++j) a += static_cast<double>(v[j]);
    sums[base + g.offset] = a;
  }
}

// AddRun for eight runs that follow one another at v (n0 values each). Runs
// of distinct bases reach distinct result positions (a base is a multiple of
// the result's first size, below which every segment's offset stays), so
// such runs are summed side by side, each sum a chain of its own in
// registers; runs that share a base are summed one after the other.
void AddEightRuns(const float* v, std::size_t n0, const std::size_t (&base)[8], const std::vector<Segment>& segments,
                  double* sums) {
  bool distinct = true;
  for (std::size_t a = 0; a < 8; ++a)
    for (std::size_t b = a + 1; b < 8; ++b) distinct = distinct && base[a] != base[b];
  if (!distinct) {
    for (std::size_t r = 0; r < 8; ++r) AddRun(v + r * n0, base[r], segments, sums);
    return;
  }
  const float *q0 = v, *q1 = q0 + n0, *q2 = q1 + n0, *q3 = q2 + n0, *q4 = q3 + n0, *q5 = q4 + n0, *q6 = q5 + n0,
              *q7 = q6 + n0;
  double *s0 = sums + base[0], *s1 = sums + base[1], *s2 = sums + base[2], *s3 = sums + base[3],
         *s4 = sums + base[4], *s5 = sums + base[5], *s6 = sums + base[6], *s7 = sums + base[7];
  for (const Segment& g : segments) {
    const std::size_t o = g.offset, end = g.start + g.length;
    double a0 = s0[o], a1 = s1[o], a2 = s2[o], a3 = s3[o], a4 = s4[o], a5 = s5[o], a6 = s6[o], a7 = s7[o];
    for (std::size_t j = g.start; j < end; ++j) {
      a0 += static_cast<double>(q0[j]);
      a1 += static_cast<double>(q1[j]);
      a2 += static_cast<double>(q2[j]);
      a3 += static_cast<double>(q3[j]);
      a4 += static_cast<double>(q4[j]);
      a5 += static_cast<double>(q5[j]);
      a6 += static_cast<double>(q6[j]);
      a7 += static_cast<double>(q7[j]);
    }
    s0[o] = a0, s1[o] = a1, s2[o] = a2, s3[o] = a3, s4[o] = a4, s5[o] = a5, s6[o] = a6, s7[o] = a7;
  }
}

// Adds each value of h, times the weight at its position when weights are
// given, into sums at its result position, in rising order of position: the
// double sum of each result position in file order, whatever the storage.
void Accumulate(const Header& h, const Plan& p, std::vector<float>& scratch, std::vector<double>& sums,
                const std::vector<double>* weights) {
  sums.assign(p.out_size, 0.0);
  if (h.storage() == "SPSE" || weights != nullptr || p.shape.empty()) {
    std::vector<double> wide;
    detail::ForEachValue(h, wide, [&](std::size_t i, double v) {
      sums[Target(p, i)] += weights != nullptr ? v * (*weights)[i] : v;
    });
    return;
  }
  // Dense: the first dimension's run at a time, the others stepped as an
  // odometer; the floats are read as they are stored and widened as added.
  scratch.resize(h.size());
  h.reals_into(std::span<float>(scratch));
  const std::size_t n0 = p.shape[0], n = scratch.size();
  if (n == 0) return;
  const std::vector<Segment> segments = SegmentsOf(p.offset[0]);
  bool identity = true;  // the first dimension kept as it is
  for (std::size_t i = 0; i < n0; ++i) identity = identity && p.offset[0][i] == i;
  std::vector<std::size_t> at(p.shape.size(), 0);
  std::size_t base = 0;
  for (std::size_t k = 1; k < p.shape.size(); ++k) base += p.offset[k][0];
  const auto next = [&] {
    const std::size_t was = base;
    for (std::size_t k = 1; k < p.shape.size(); ++k) {
      base -= p.offset[k][at[k]];
      if (++at[k] < p.shape[k]) {
        base += p.offset[k][at[k]];
        break;
      }
      at[k] = 0;
      base += p.offset[k][0];
    }
    return was;
  };
  const float* v = scratch.data();
  double* out = sums.data();
  if (identity) {  // each run adds onto a run of the result
    for (std::size_t run = 0; run < n; run += n0) {
      double* s = out + next();
      for (std::size_t i = 0; i < n0; ++i) s[i] += static_cast<double>(v[run + i]);
    }
    return;
  }
  std::size_t bases[8];
  std::size_t run = 0;
  for (; run + 8 * n0 <= n; run += 8 * n0) {
    for (std::size_t& b : bases) b = next();
    AddEightRuns(v + run, n0, bases, segments, out);
  }
  for (; run < n; run += n0) AddRun(v + run, next(), segments, out);
}

// The labels of result position t, for a message.
std::string Cell(const Plan& p, std::size_t t) {
  std::string s;
  for (std::size_t k = 0; k < p.out_shape.size(); ++k) {
    const std::size_t i = t % p.out_shape[k];
    t /= p.out_shape[k];
    if (k) s += ',';
    s += i < p.out_dims[k].elements.size() ? p.out_dims[k].elements[i] : std::to_string(i + 1);
  }
  return s;
}

bool SameStrings(const Header& h, const std::vector<std::string>& elements) {
  const auto s = h.strings();
  if (s.size() != elements.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (detail::Trimmed(s[i]) != elements[i]) return false;
  return true;
}

}  // namespace

void aggregate(const std::string& in, const std::string& out, const AggregateOptions& o) {
  if (o.maps.empty()) Refuse("no map given");
  const File f = File::open(in);
  std::vector<Resolved> maps;
  for (const Mapping& m : o.maps) {
    for (const Resolved& r : maps)
      if (SetKey(r.set) == SetKey(m.set)) Refuse("set " + Q(m.set) + " is mapped twice");
    maps.push_back(Resolve(f, m));
    CheckDims(f, maps.back());
  }
  std::unordered_map<std::string, const Header*> weight_of;
  for (const Average& a : o.averages) {
    const Header* h = f.find(a.header);
    const Header* w = f.find(a.weight);
    if (h == nullptr || w == nullptr) Refuse("--average: no header " + Q(h == nullptr ? a.header : a.weight));
    if (!h->is_real() || !w->is_real()) Refuse("--average: " + Q(a.header) + " and " + Q(a.weight) + " must be real arrays");
    if (h->shape() != w->shape() || h->dims() != w->dims())
      Refuse("--average: weight " + Q(w->name()) + " is not over the same sets and elements as " + Q(h->name()));
    if (!weight_of.emplace(h->name(), w).second) Refuse("--average: header " + Q(h->name()) + " is named twice");
  }
  std::string line = "aggregated";
  for (const Resolved& r : maps)
    line += " " + r.set + "->" + (r.renamed == r.set ? "" : r.renamed + ":") + std::to_string(r.groups.size());
  Writer w = detail::WriterLike(out, f, o.program, line, o.durable);
  std::vector<double> copies, sums, weights, weight_sums;
  std::vector<float> scratch;
  for (const Header& h : f) {
    if (h.kind() == Kind::Strings) {
      const Resolved* list = nullptr;
      for (const Resolved& r : maps)
        if (SameStrings(h, r.elements)) list = &r;
      if (list == nullptr) w.add(h, Storage::keep);
      else w.add(Header::strings(h.name(), h.description(), list->groups));
      continue;
    }
    const Plan p = h.is_real() ? PlanOf(h, maps) : Plan{};
    if (!p.mapped) {
      detail::AddCopy(w, h, copies);
      continue;
    }
    const auto weight = weight_of.find(h.name());
    if (weight != weight_of.end()) {
      detail::ValuesInto(*weight->second, weights);
      Accumulate(*weight->second, p, scratch, weight_sums, nullptr);
      Accumulate(h, p, scratch, sums, &weights);
      for (std::size_t t = 0; t < sums.size(); ++t) {
        if (weight_sums[t] == 0)
          Refuse("header " + Q(h.name()) + ": the weights " + Q(weight->second->name()) + " of group (" + Cell(p, t) +
                 ") sum to 0");
        sums[t] /= weight_sums[t];
      }
    } else {
      Accumulate(h, p, scratch, sums, nullptr);
    }
    const auto fill = [&](std::span<float> values) { detail::RoundInto(sums, values, h.name()); };
    w.add(Header::reals_in_place(h.name(), h.description(), p.out_shape, fill, p.out_dims), detail::StorageOf(h));
  }
  w.commit();
}

}  // namespace korvast::har
