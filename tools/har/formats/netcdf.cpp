// har export to netCDF-4: a variable per header named after it, dimensions
// named by sets (shared where the elements agree), element names as string
// coordinate variables, the history headers as global attributes.
#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"

#ifdef HAR_HAVE_NETCDF

#include <netcdf.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "tools/har/formats/netcdf.h"
#include "tools/har/progress.h"

namespace korvast::har::tool {

namespace netcdf {

void Check(int status, std::string_view what) {
  if (status != NC_NOERR) throw Failure(std::string(what) + ": " + nc_strerror(status));
}

}  // namespace netcdf

namespace {

using netcdf::Check;

// Values of a real array are written in slabs of about this many.
constexpr std::size_t kSlab = std::size_t{1} << 20;

void PutText(int nc, int var, const char* name, std::string_view latin1) {
  const std::string text = latin1_to_utf8(latin1);
  Check(nc_put_att_text(nc, var, name, text.size(), text.data()), name);
}

// Texts of the file (Latin-1) as UTF-8, and pointers to them for the library.
struct Utf8Strings {
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
  template <typename Range>
  explicit Utf8Strings(const Range& latin1) {
    for (const auto& s : latin1) texts.push_back(latin1_to_utf8(s));
    for (const std::string& t : texts) pointers.push_back(t.c_str());
  }
};

void PutStrings(int nc, int var, const char* name, const std::vector<std::string>& latin1) {
  if (latin1.empty()) return;
  Utf8Strings s(latin1);
  Check(nc_put_att_string(nc, var, name, s.pointers.size(), s.pointers.data()), name);
}

// The dimensions of the file, defined as the headers need them.
class Dimensions {
 public:
  Dimensions(int nc, std::span<const Header* const> headers) : nc_(nc) {
    for (const Header* h : headers) variables_.insert(latin1_to_utf8(h->name()));
  }

  // The dimension of dimension k (from 1) of header (UTF-8), of the given
  // size and labels, none of whose dimensions so far (taken) it may be.
  int For(const std::string& header, std::size_t k, const Dim& d, std::size_t size, const std::vector<int>& taken) {
    if (d.elements.empty()) return Define(netcdf::UnsetDimName(header, k), size, nullptr, d.set);
    const std::string set = latin1_to_utf8(d.set);
    if (!set.empty() && variables_.count(set) == 0) {
      const auto found = shared_.find(set);
      if (found == shared_.end()) {
        const int id = Define(set, size, &d.elements, d.set, true);
        if (id >= 0) return id;
      } else if (*found->second.elements == d.elements &&
                 std::find(taken.begin(), taken.end(), found->second.id) == taken.end()) {
        return found->second.id;
      }
    }
    return Define(set.empty() ? netcdf::UnsetDimName(header, k) : set + "__" + header, size, &d.elements, d.set);
  }

  // The coordinate variables and their element names, once out of define mode.
  void WriteCoordinates() const {
    for (const auto& [var, elements] : coordinates_) {
      Utf8Strings s(*elements);
      Check(nc_put_var_string(nc_, var, s.pointers.data()), "element names");
    }
  }

 private:
  struct Shared {
    int id;
    const std::vector<std::string>* elements;
  };

  // A new dimension called name (made unique), with a coordinate variable
  // of elements when given. Where a set's own name is tried (try_only) and
  // the library refuses it as a name, -1.
  int Define(std::string name, std::size_t size, const std::vector<std::string>* elements, const std::string& set,
             bool try_only = false) {
    const std::string base = name;
    for (int n = 2; used_.count(name) > 0 || (elements != nullptr && variables_.count(name) > 0); ++n) {
      if (try_only) return -1;
      name = base + "_" + std::to_string(n);
    }
    int id = -1;
    const int status = nc_def_dim(nc_, name.c_str(), size, &id);
    if (status == NC_EBADNAME && try_only) return -1;
    Check(status, "dimension " + name);
    used_.insert(name);
    if (elements != nullptr) elements = &owned_.emplace_back(*elements);
    if (try_only) shared_[name] = Shared{id, elements};
    if (elements != nullptr) {
      int var = -1;
      Check(nc_def_var(nc_, name.c_str(), NC_STRING, 1, &id, &var), "coordinate " + name);
      PutText(nc_, var, netcdf::kSet, set);
      coordinates_.emplace_back(var, elements);
    }
    return id;
  }

  int nc_;
  std::set<std::string> variables_, used_;
  std::map<std::string, Shared> shared_;
  std::deque<std::vector<std::string>> owned_;  // the element names of each coordinate
  std::vector<std::pair<int, const std::vector<std::string>*>> coordinates_;
};

// A header's variable, defined; its values are written later.
struct Variable {
  const Header* header;
  int id;
  std::vector<std::size_t> shape;  // netCDF order: the header's reversed
};

Variable Define(int nc, const Header& h, Dimensions& dims, int compress) {
  const std::string name = latin1_to_utf8(h.name());
  const std::vector<std::size_t> shape = h.shape();
  const std::vector<Dim> labels = h.dims();
  std::vector<int> ids;
  for (std::size_t k = 0; k < shape.size(); ++k) ids.push_back(dims.For(name, k + 1, labels[k], shape[k], ids));
  std::reverse(ids.begin(), ids.end());
  nc_type type = NC_FLOAT;
  switch (h.kind()) {
    case Kind::Strings:
      type = NC_STRING;
      break;
    case Kind::Integers:
      type = NC_INT;
      break;
    case Kind::Reals:
      break;
  }
  int var = -1;
  const int status = nc_def_var(nc, name.c_str(), type, static_cast<int>(ids.size()), ids.data(), &var);
  Check(status, "header \"" + name + "\"");
  // Every value is written: no fill value marks a missing one.
  if (type != NC_STRING) Check(nc_def_var_fill(nc, var, NC_NOFILL, nullptr), name);
  PutText(nc, var, netcdf::kLongName, h.description());
  PutText(nc, var, netcdf::kType, h.original_type());
  PutText(nc, var, netcdf::kStorage, h.storage());
  if (h.is_real()) {
    PutText(nc, var, netcdf::kCoefficient, h.coefficient());
    std::vector<std::string> sets;
    for (const Dim& d : labels) sets.push_back(d.set);
    if (!sets.empty()) PutStrings(nc, var, netcdf::kSets, sets);
    if (compress > 0 && StoredSparse(h)) Check(nc_def_var_deflate(nc, var, 1, 1, compress), name);
  }
  if (h.kind() == Kind::Strings) {
    const int length = static_cast<int>(h.string_length());
    Check(nc_put_att_int(nc, var, netcdf::kStringLength, NC_INT, 1, &length), name);
  }
  std::vector<std::size_t> reversed(shape.rbegin(), shape.rend());
  return Variable{&h, var, reversed};
}

// A real array's values, a slab of whole rows of the first netCDF dimension
// (the header's last) at a time: fill puts the values from first to end
// (positions in file order) into the slab.
template <typename Fill>
void WriteSlabs(int nc, const Variable& v, const std::string& name, Fill&& fill) {
  std::size_t inner = 1;
  for (std::size_t k = 1; k < v.shape.size(); ++k) inner *= v.shape[k];
  if (inner == 0) return;
  const std::size_t rows = v.shape.empty() ? 1 : v.shape.front();
  const std::size_t step = std::max<std::size_t>(1, kSlab / inner);
  std::vector<float> slab;
  std::vector<std::size_t> start(v.shape.size(), 0), count = v.shape;
  for (std::size_t r = 0; r < rows; r += step) {
    const std::size_t m = std::min(step, rows - r);
    slab.resize(m * inner);
    fill(r * inner, (r + m) * inner, slab.data());
    if (!v.shape.empty()) start[0] = r, count[0] = m;
    Check(nc_put_vara_float(nc, v.id, start.data(), count.data(), slab.data()), name);
  }
}

// A real array's values as they come in file order, written a slab of
// whole rows of the first netCDF dimension at a time. room: the slab, kept
// from header to header so that its memory is touched once.
class Slabs {
 public:
  Slabs(int nc, const Variable& v, const std::string& name, std::vector<float>& room) : nc_(nc), v_(v), name_(name) {
    for (std::size_t k = 1; k < v.shape.size(); ++k) inner_ *= v.shape[k];
    total_ = inner_ * (v.shape.empty() ? 1 : v.shape.front());
    if (inner_ == 0) return;
    const std::size_t size = std::max<std::size_t>(1, kSlab / inner_) * inner_;
    if (room.size() < size) room.resize(size);
    slab_ = std::span<float>(room).first(size);
  }

  // values from position first; a first of 0 after others starts again.
  void add(std::size_t first, std::span<const float> values) {
    if (first != at_) at_ = first, held_ = 0;
    if (at_ == 0 && values.size() == total_) {
      Check(nc_put_var_float(nc_, v_.id, values.data()), name_);  // the array whole
      at_ = total_;
      return;
    }
    while (!values.empty() && !slab_.empty()) {
      const std::size_t take = std::min(values.size(), slab_.size() - held_);
      std::copy_n(values.begin(), take, slab_.begin() + static_cast<std::ptrdiff_t>(held_));
      held_ += take, at_ += take;
      values = values.subspan(take);
      if (held_ == slab_.size() || at_ == total_) Flush();
    }
  }

 private:
  void Flush() {
    std::vector<std::size_t> start(v_.shape.size(), 0), count = v_.shape;
    if (!v_.shape.empty()) start[0] = (at_ - held_) / inner_, count[0] = held_ / inner_;
    Check(nc_put_vara_float(nc_, v_.id, start.data(), count.data(), slab_.data()), name_);
    held_ = 0;
  }

  int nc_;
  const Variable& v_;
  const std::string& name_;
  std::size_t inner_ = 1, total_ = 0;
  std::span<float> slab_;
  std::size_t held_ = 0, at_ = 0;  // values in the slab; the next position
};

void WriteValues(int nc, const Variable& v, std::vector<float>& scratch) {
  const Header& h = *v.header;
  const std::string name = latin1_to_utf8(h.name());
  if (h.size() == 0) return;
  switch (h.kind()) {
    case Kind::Strings: {
      Utf8Strings s(h.strings());
      Check(nc_put_var_string(nc, v.id, s.pointers.data()), name);
      return;
    }
    case Kind::Integers:
      Check(nc_put_var_int(nc, v.id, h.integers().data()), name);
      return;
    case Kind::Reals:
      break;
  }
  if (StoredSparse(h)) {
    // The entries, with the zeros between: memory follows the slab.
    const std::vector<Header::Entry> entries = h.entries();
    std::size_t next = 0;
    return WriteSlabs(nc, v, name, [&](std::size_t first, std::size_t end, float* slab) {
      std::fill(slab, slab + (end - first), 0.0f);
      for (; next < entries.size() && entries[next].index < end; ++next)
        slab[entries[next].index - first] = entries[next].value;
    });
  }
  // The values as the file's records give them, gathered into slabs: the
  // File keeps no copy, and the slab stays in the processor's cache.
  Slabs slabs(nc, v, name, scratch);
  h.reals_pieces([&](std::size_t first, std::span<const float> values) { slabs.add(first, values); });
}

std::vector<std::string> StringsOf(const File& file, std::string_view name) {
  for (const Header& h : file.history())
    if (h.name() == name) return {h.strings().begin(), h.strings().end()};
  return {};
}

// Closes the file however writing ends.
struct OpenNc {
  int id = -1;
  ~OpenNc() {
    if (id >= 0) nc_close(id);
  }
};

}  // namespace

void WriteNetcdf(const ExportJob& job) {
  Progress bar("writing " + job.target, ValueBytes(job.headers));
  ReplaceFile(job.target, [&](const std::string& temporary) {
    OpenNc nc;
    Check(nc_create(temporary.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc.id), job.target);
    PutStrings(nc.id, NC_GLOBAL, netcdf::kHistory, StringsOf(job.file, "XXHS"));
    PutStrings(nc.id, NC_GLOBAL, netcdf::kCreationDate, StringsOf(job.file, "XXCD"));
    PutStrings(nc.id, NC_GLOBAL, netcdf::kCreatingProgram, StringsOf(job.file, "XXCR"));
    PutText(nc.id, NC_GLOBAL, netcdf::kFraming, to_string(job.file.framing()));
    Dimensions dims(nc.id, job.headers);
    std::vector<Variable> vars;
    for (const Header* h : job.headers) vars.push_back(Define(nc.id, *h, dims, job.compress));
    Check(nc_enddef(nc.id), job.target);
    dims.WriteCoordinates();
    std::vector<float> scratch;  // the slab of full arrays
    for (const Variable& v : vars) {
      Guarded(v.header->name(), [&] { WriteValues(nc.id, v, scratch); });
      bar.advance(ValueBytes(*v.header));
    }
    const int id = nc.id;
    nc.id = -1;
    Check(nc_close(id), job.target);
  });
}

}  // namespace korvast::har::tool

#endif
