// Comparing two runs cell by cell, and their differences written as a file.
#include "api/diffcells.h"

#include <algorithm>
#include <cmath>

#include "api/detail/workbench.h"

namespace korvast::har {

namespace {


// Why two headers of one name are not compared cell by cell; empty when
// they are.
std::string NotComparable(const Header& a, const Header* b) {
  // The order matters: the null test guards the lines below, and strings are ruled out before
  // kinds are compared, so a pair with strings on one side only is also reported as "strings".
  if (b == nullptr) return "only in A";
  if (a.kind() == Kind::Strings || b->kind() == Kind::Strings) return "strings";
  if (a.kind() != b->kind()) return "of type " + std::string(a.type()) + " and " + std::string(b->type());
  if (a.shape() != b->shape()) return "of other shapes";
  if (a.dims() != b->dims()) return "over other sets or elements";
  return {};
}

// The values of an integer matrix, as doubles.
void IntegersInto(const Header& h, std::vector<double>& out) {
  // A double holds each 32-bit integer exactly, so integer matrices can go through the same
  // comparison as reals.
  const auto v = h.integers();
  out.assign(v.begin(), v.end());
}

// Splits position i into one label per dimension, the first dimension running fastest. For shape
// {3, 4}, i = 7 gives 7 % 3 = 1, then 7 / 3 = 2, so the labels are those of positions 1 and 2, or
// "2" and "3" where there are no element names.
std::vector<std::string> Labels(const std::vector<std::size_t>& shape, const std::vector<Dim>& dims, std::size_t i) {
  std::vector<std::string> at;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const std::size_t p = i % shape[k];
    i /= shape[k];
    at.push_back(k < dims.size() && p < dims[k].elements.size() ? dims[k].elements[p] : std::to_string(p + 1));
  }
  return at;
}

}  // namespace

bool differs(double a, double b, const Tolerance& t) {
  // Settles equal infinities too, whose difference would be NaN and count as differing below.
  if (a == b) return false;
  const double x = t.of == RtolOf::b     ? std::fabs(b)
                   : t.of == RtolOf::min ? std::min(std::fabs(a), std::fabs(b))
                                         : std::max(std::fabs(a), std::fabs(b));
  // Written as a negated <= so that a NaN on either side, or on both, differs. With atol 0 and
  // rtol 0.1, 100 and 111 are 11 apart: within the limit of 11.1 taken from the larger value, but
  // beyond the 10 taken from the smaller.
  return !(std::fabs(a - b) <= t.atol + t.rtol * x);
}

std::vector<HeaderSummary> diff_cells(const File& a, const File& b, const Tolerance& t,
                                      const std::function<void(const CellDifference&)>& each) {
  // The negated form refuses a NaN tolerance as well as a negative one.
  if (!(t.rtol >= 0) || !(t.atol >= 0)) detail::Refuse("tolerances must be 0 or more");
  std::vector<HeaderSummary> all;
  std::vector<double> va, vb;  // integers
  std::vector<float> fa, fb;
  for (const Header& ha : a) {
    HeaderSummary s;
    s.header = ha.name();
    const Header* hb = b.find(s.header);
    s.not_compared = NotComparable(ha, hb);
    if (!s.not_compared.empty()) {
      all.push_back(std::move(s));
      continue;
    }
    const std::vector<std::size_t> shape = ha.shape();
    const std::vector<Dim> dims = ha.is_real() ? ha.dims() : std::vector<Dim>{};
    s.cells = ha.size();
    std::size_t at_largest = 0, at_percent = 0;
    // Shared by the three ways of reading below. Each of them calls it in rising order of
    // position, so the callback sees the cells in that order.
    const auto visit = [&](std::size_t i, double x, double y) {
      if (!differs(x, y, t)) return;
      ++s.differing;
      const double d = std::fabs(y - x);
      if (d > s.largest || s.differing == 1) s.largest = d, at_largest = i;
      if (x != 0) {
        // Relative to A's value: 50 in A and 60 in B give 20. Cells where A is 0 have no
        // percentage, so largest_percent stays empty when no other cell differs.
        const double pct = 100 * d / std::fabs(x);
        if (!s.largest_percent || pct > *s.largest_percent) s.largest_percent = pct, at_percent = i;
      }
      // The labels are built only when there is a callback, as they cost a vector of strings for
      // each differing cell.
      if (each) each({s.header, Labels(shape, dims, i), x, y});
    };
    if (ha.storage() == "SPSE" && hb->storage() == "SPSE") {
      // Both sparse: the positions either stores, zeros between; cost follows
      // the entries, not the size the arrays declare.
      const std::vector<Header::Entry> ea = ha.entries(), eb = hb->entries();
      std::size_t i = 0, j = 0;
      while (i < ea.size() || j < eb.size()) {
        // A merge of two lists in rising order of index; equal indices set both flags and are
        // visited once. Entries at 2 and 5 in A and at 5 and 9 in B give visits at 2 (B zero), 5
        // (both) and 9 (A zero). The size tests come first so that an exhausted list is not read.
        const bool take_a = j == eb.size() || (i < ea.size() && ea[i].index <= eb[j].index);
        const bool take_b = i == ea.size() || (j < eb.size() && eb[j].index <= ea[i].index);
        const std::size_t at = take_a ? ea[i].index : eb[j].index;
        visit(at, take_a ? ea[i].value : 0.0, take_b ? eb[j].value : 0.0);
        i += take_a;
        j += take_b;
      }
    } else if (ha.is_real()) {
      // The floats as stored, a block of equal values passed over at once
      // (a NaN is never equal, so it is visited as before).
      fa.resize(ha.size());
      fb.resize(hb->size());
      ha.reals_into(std::span<float>(fa));
      hb->reals_into(std::span<float>(fb));
      constexpr std::size_t block = 16;
      std::size_t i = 0;
      for (; i + block <= fa.size(); i += block) {
        bool unequal = false;
        // Exact equality is enough to skip a block, since differs() finds equal values the same
        // under any tolerance; the others go through visit cell by cell.
        for (std::size_t k = i; k < i + block; ++k) unequal |= !(fa[k] == fb[k]);
        if (unequal)
          for (std::size_t k = i; k < i + block; ++k) visit(k, fa[k], fb[k]);
      }
      // The cells after the last full block: of 35, the loop above takes 32 and this one 3.
      for (; i < fa.size(); ++i) visit(i, fa[i], fb[i]);
    } else {
      IntegersInto(ha, va);
      IntegersInto(*hb, vb);
      for (std::size_t i = 0; i < va.size(); ++i) visit(i, va[i], vb[i]);
    }
    if (s.differing > 0) {
      // Guarded by the count, because at_largest is still 0 when nothing differed and would name a
      // cell that is equal.
      s.largest_at = Labels(shape, dims, at_largest);
      if (s.largest_percent) s.largest_percent_at = Labels(shape, dims, at_percent);
    }
    all.push_back(std::move(s));
  }
  // Headers found only in B follow all of A's, in B's order.
  for (const Header& hb : b)
    if (a.find(hb.name()) == nullptr) {
      HeaderSummary s;
      s.header = hb.name();
      s.not_compared = "only in B";
      all.push_back(std::move(s));
    }
  return all;
}

std::vector<std::string> write_changes(const File& a, const File& b, const std::string& out,
                                       std::optional<bool> durable) {
  std::vector<std::string> left_out;
  std::vector<std::pair<const Header*, const Header*>> pairs;
  for (const Header& ha : a) {
    const Header* hb = b.find(ha.name());
    std::string why = NotComparable(ha, hb);
    // Only real arrays are written, so a pair of integer matrices that diff_cells would compare is
    // left out here with a reason.
    if (why.empty() && !ha.is_real()) why = "integers";
    if (why.empty()) pairs.emplace_back(&ha, hb);
    else left_out.push_back(ha.name() + ": " + why);
  }
  for (const Header& hb : b)
    if (a.find(hb.name()) == nullptr) left_out.push_back(hb.name() + ": only in B");
  Writer w = detail::WriterLike(out, b, "diff", "changes: B - A", durable);
  std::vector<double> va, vb;
  for (const auto& pair : pairs) {
    const Header& hb = *pair.second;
    detail::ValuesInto(*pair.first, va);
    detail::ValuesInto(hb, vb);
    // NotComparable has made sure the shapes match, so va and vb are equally long. The subtraction
    // is done in doubles and rounded to float once, in fill.
    for (std::size_t i = 0; i < vb.size(); ++i) vb[i] -= va[i];
    const auto fill = [&](std::span<float> values) { detail::RoundInto(vb, values, hb.name()); };
    w.add(Header::reals_in_place(hb.name(), hb.description(), hb.shape(), fill, hb.dims()));
  }
  // Reached only when every pair was added; a difference beyond single precision is refused in
  // RoundInto before this.
  w.commit();
  return left_out;
}

}  // namespace korvast::har
