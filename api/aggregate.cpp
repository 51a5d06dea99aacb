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

// Adds each value of h, times the weight at its position when weights are
// given, into sums at its result position, in rising order of position.
void Accumulate(const Header& h, const Plan& p, std::vector<double>& scratch, std::vector<double>& sums,
                const std::vector<double>* weights) {
  sums.assign(p.out_size, 0.0);
  if (h.storage() == "SPSE" || weights != nullptr || p.shape.empty()) {
    detail::ForEachValue(h, scratch, [&](std::size_t i, double v) {
      sums[Target(p, i)] += weights != nullptr ? v * (*weights)[i] : v;
    });
    return;
  }
  // Dense: the first dimension's run at a time, the others stepped as an odometer.
  detail::ValuesInto(h, scratch);
  const std::size_t n0 = p.shape[0], n = scratch.size();
  if (n == 0) return;
  std::vector<std::size_t> at(p.shape.size(), 0);
  std::size_t base = 0;
  for (std::size_t k = 1; k < p.shape.size(); ++k) base += p.offset[k][0];
  const std::size_t* off0 = p.offset[0].data();
  for (std::size_t run = 0; run < n; run += n0) {
    const double* v = scratch.data() + run;
    double* s = sums.data() + base;
    for (std::size_t i = 0; i < n0; ++i) s[off0[i]] += v[i];
    for (std::size_t k = 1; k < p.shape.size(); ++k) {
      base -= p.offset[k][at[k]];
      if (++at[k] < p.shape[k]) {
        base += p.offset[k][at[k]];
        break;
      }
      at[k] = 0;
      base += p.offset[k][0];
    }
  }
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
  std::vector<double> scratch, sums, weights, weight_sums;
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
      detail::AddCopy(w, h, scratch);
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
