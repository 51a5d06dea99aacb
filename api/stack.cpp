// Stacking runs: every real array gains a last dimension, one element per run.
#include "api/stack.h"

#include <algorithm>
#include <unordered_set>

#include "api/detail/workbench.h"

namespace korvast::har {

namespace {

using detail::Q;
using detail::Refuse;

// Why runs' headers of one name cannot be stacked; empty when they can.
std::string Mismatch(const std::vector<const Header*>& hs, const std::vector<Run>& runs) {
  for (std::size_t r = 0; r < hs.size(); ++r)
    if (hs[r] == nullptr) return "not in run " + Q(runs[r].name);
  const Header& first = *hs[0];
  for (std::size_t r = 1; r < hs.size(); ++r) {
    const Header& h = *hs[r];
    if (h.type() != first.type()) return "of type " + std::string(h.type()) + " in run " + Q(runs[r].name);
    if (h.shape() != first.shape()) return "of another shape in run " + Q(runs[r].name);
    if (h.dims() != first.dims()) return "over other sets or elements in run " + Q(runs[r].name);
  }
  return {};
}

bool SameValues(const std::vector<const Header*>& hs) {
  for (const Header* h : hs) {
    if (h->kind() == Kind::Strings) {
      const auto a = hs[0]->strings(), b = h->strings();
      if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return false;
    } else {
      const auto a = hs[0]->integers(), b = h->integers();
      if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> stack(const std::string& out, const std::vector<Run>& runs, const StackOptions& o) {
  if (runs.empty()) Refuse("no run given");
  if (o.set.empty() || o.set.size() > 12) Refuse("the set name " + Q(o.set) + " must have 1 to 12 characters");
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const Run& r : runs) {
    if (r.name.empty() || r.name.size() > 12) Refuse("the run name " + Q(r.name) + " must have 1 to 12 characters");
    if (!seen.insert(r.name).second) Refuse("the run name " + Q(r.name) + " is given twice");
    names.push_back(r.name);
  }
  std::vector<File> files;
  for (const Run& r : runs) files.push_back(File::open(r.path));
  // Every name of any run, in the order first met.
  std::vector<std::string> order;
  std::unordered_set<std::string> listed;
  for (const File& f : files)
    for (const Header& h : f)
      if (listed.insert(h.name()).second) order.push_back(h.name());

  std::vector<std::string> left_out;
  std::vector<std::vector<const Header*>> taken;
  for (const std::string& n : order) {
    std::vector<const Header*> hs;
    for (const File& f : files) hs.push_back(f.find(n));
    std::string why = Mismatch(hs, runs);
    if (why.empty() && hs[0]->is_real()) {
      if (hs[0]->shape().size() >= 7) why = "already of seven dimensions";
      for (const Dim& d : hs[0]->dims())
        if (detail::SetKey(d.set) == detail::SetKey(o.set)) why = "already over a set " + Q(o.set);
    }
    if (why.empty() && !hs[0]->is_real() && !SameValues(hs)) {
      Refuse("header " + Q(n) + " is not a real array and differs between the runs");
    }
    if (why.empty()) {
      taken.push_back(std::move(hs));
      continue;
    }
    if (!o.skip_missing) Refuse("header " + Q(n) + " is " + why + " (--skip-missing leaves such headers out)");
    left_out.push_back(n + ": " + why);
  }

  Writer w = detail::WriterLike(out, files[0], o.program,
                                "stacked " + std::to_string(runs.size()) + " runs as set " + o.set, o.durable);
  for (const std::vector<const Header*>& hs : taken) {
    const Header& first = *hs[0];
    if (!first.is_real()) {
      w.add(first, Storage::keep);
      continue;
    }
    std::vector<std::size_t> shape = first.shape();
    std::vector<Dim> dims = first.dims();
    const std::size_t n = first.size();
    shape.push_back(runs.size());
    dims.push_back({o.set, names});
    BuildOptions keep_all;  // the runs' values, finite as read
    keep_all.allow_nonfinite = true;
    // Sparse when any run stores it sparse (then each run is read twice: the
    // entries are counted before the first record).
    const bool sparse = std::any_of(hs.begin(), hs.end(), [](const Header* h) { return h->storage() == "SPSE"; });
    // Run by run: each run's values go from its file to the output, the
    // stacked array never made.
    const auto run = [&](std::size_t at, std::span<float> values) { hs[at / n]->reals_into(values); };
    w.add_reals(first.name(), first.description(), shape, dims, std::max<std::size_t>(n, 1), run,
                sparse ? Storage::sparse : Storage::full, keep_all);
  }
  w.commit();
  return left_out;
}

}  // namespace korvast::har
