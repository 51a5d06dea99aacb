// har convert from netCDF: the files har export writes, given back as they
// were, and other netCDF files where their variables fit a header array
// file: float variables of up to seven dimensions, element names in string
// coordinate variables of up to 12 characters, string variables and int
// matrices. Every size, type and text length is checked before anything is
// allocated for it.
#include "tools/har/formats/importformats.h"

#ifdef HAR_HAVE_NETCDF

#include <netcdf.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "api/fileops.h"
#include "tools/har/common.h"
#include "tools/har/formats/netcdf.h"

namespace korvast::har::tool {

namespace {

using netcdf::Check;

// Strings are read this many at a time, so that a variable declaring many
// more than it holds fails at its first bad one.
constexpr std::size_t kBlock = 4096;
// The most strings an attribute of history may hold.
constexpr std::size_t kMaxLines = std::size_t{1} << 16;

struct OpenNc {
  int id = -1;
  ~OpenNc() {
    if (id >= 0) nc_close(id);
  }
};

// Strings the library allocated, freed however reading ends.
struct NcStrings {
  std::vector<char*> p;
  explicit NcStrings(std::size_t n) : p(n, nullptr) {}
  ~NcStrings() { nc_free_string(p.size(), p.data()); }
};

class Reader {
 public:
  Reader(int nc, std::string in, std::uintmax_t bytes) : nc_(nc), in_(std::move(in)), bytes_(bytes) {}

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw Failure(in_ + ": " + where + ": " + what);
  }

  // A text attribute (char or a single string), or nothing when absent.
  std::optional<std::string> Text(int var, const char* name, const std::string& where, std::size_t max_chars) const {
    nc_type type = 0;
    std::size_t len = 0;
    const int status = nc_inq_att(nc_, var, name, &type, &len);
    if (status == NC_ENOTATT) return std::nullopt;
    Check(status, in_);
    const std::string what = "attribute " + std::string(name);
    if (type == NC_CHAR) {
      if (len > 2 * max_chars) Fail(where, what + " is longer than " + std::to_string(max_chars) + " characters");
      std::string text(len, '\0');
      Check(nc_get_att_text(nc_, var, name, text.data()), in_);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return Latin1(text, where, what, max_chars);
    }
    if (type != NC_STRING || len != 1) Fail(where, what + " is not a text");
    return Strings(var, name, where, 1, max_chars).front();
  }

  // A string attribute of up to max_count strings, or none when absent.
  std::vector<std::string> Strings(int var, const char* name, const std::string& where, std::size_t max_count,
                                   std::size_t max_chars) const {
    nc_type type = 0;
    std::size_t len = 0;
    const int status = nc_inq_att(nc_, var, name, &type, &len);
    if (status == NC_ENOTATT) return {};
    Check(status, in_);
    const std::string what = "attribute " + std::string(name);
    if (type != NC_STRING) Fail(where, what + " is not a list of strings");
    if (len > max_count)
      Fail(where, what + " holds " + std::to_string(len) + " strings, over " + std::to_string(max_count));
    NcStrings s(len);
    Check(nc_get_att_string(nc_, var, name, s.p.data()), in_);
    std::vector<std::string> out;
    for (const char* t : s.p) out.push_back(Latin1(t == nullptr ? "" : t, where, what, max_chars));
    return out;
  }

  std::string Latin1(std::string_view utf8, const std::string& where, const std::string& what,
                     std::size_t max_chars) const {
    try {
      return SourceText(utf8, what, max_chars);
    } catch (const Failure& e) {
      Fail(where, e.what());
    }
  }

  // The strings of a one-dimensional string variable, each checked, a block
  // at a time; element names (unique) when elements.
  std::vector<std::string> StringValues(int var, std::size_t count, const std::string& where, std::size_t max_chars,
                                        bool elements) const {
    // Each string written takes bytes of the file (strings are never
    // compressed): a count beyond them declares strings never written.
    if (count > bytes_)
      Fail(where, std::to_string(count) + " strings declared, more than the " + std::to_string(bytes_) +
                      " bytes of the file could hold");
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::size_t first = 0; first < count; first += kBlock) {
      const std::size_t n = std::min(kBlock, count - first);
      NcStrings s(n);
      Check(nc_get_vara_string(nc_, var, &first, &n, s.p.data()), where);
      for (std::size_t i = 0; i < n; ++i) {
        const std::string what = (elements ? "element " : "string ") + std::to_string(first + i + 1);
        std::string text = Latin1(s.p[i] == nullptr ? "" : s.p[i], where, what, max_chars);
        if (elements && !seen.insert(text).second)
          Fail(where, "element \"" + latin1_to_utf8(text) + "\" is given twice");
        out.push_back(std::move(text));
      }
    }
    return out;
  }

  std::string Name(int var) const {
    char name[NC_MAX_NAME + 1] = {};
    Check(nc_inq_varname(nc_, var, name), in_);
    return name;
  }

  // A variable named after a dimension, on that dimension alone.
  bool IsCoordinate(int var) const {
    int ndims = 0;
    Check(nc_inq_varndims(nc_, var, &ndims), in_);
    if (ndims != 1) return false;
    int dim = -1;
    Check(nc_inq_vardimid(nc_, var, &dim), in_);
    char dname[NC_MAX_NAME + 1] = {};
    Check(nc_inq_dimname(nc_, dim, dname), in_);
    return Name(var) == dname;
  }

  // The labels of a dimension: its element names from its coordinate
  // variable, or none.
  struct DimLabels {
    std::string name;  // of the dimension (UTF-8)
    bool coordinate = false;
    std::vector<std::string> elements;
  };
  const DimLabels& Labels(int dim, std::size_t len) {
    if (const auto found = labels_.find(dim); found != labels_.end()) return found->second;
    DimLabels l;
    char dname[NC_MAX_NAME + 1] = {};
    Check(nc_inq_dimname(nc_, dim, dname), in_);
    l.name = dname;
    int cv = -1;
    if (nc_inq_varid(nc_, dname, &cv) == NC_NOERR && IsCoordinate(cv)) {
      const std::string where = "coordinate variable \"" + l.name + "\"";
      nc_type type = 0;
      Check(nc_inq_vartype(nc_, cv, &type), in_);
      if (type != NC_STRING) Fail(where, "its values are not strings, as element names are");
      l.coordinate = true;
      l.elements = StringValues(cv, len, where, 12, true);
    }
    return labels_.emplace(dim, std::move(l)).first->second;
  }

  Header Variable(int var, std::string& stored) {
    const std::string vname = Name(var);
    const std::string where = "variable \"" + vname + "\"";
    const std::string name = Latin1(vname, where, "its name, as a header's,", 4);
    nc_type type = 0;
    int ndims = 0;
    std::vector<int> dimids(NC_MAX_VAR_DIMS);
    Check(nc_inq_var(nc_, var, nullptr, &type, &ndims, dimids.data(), nullptr), in_);
    const std::optional<std::string> har_type = Text(var, netcdf::kType, where, 2);
    const std::string description = Text(var, netcdf::kLongName, where, 70).value_or("");
    stored = Text(var, netcdf::kStorage, where, 4).value_or("");
    // A header of the file exported may be named "XX..." as the library's own are.
    BuildOptions options;
    options.reserved_name = har_type.has_value();
    std::vector<std::size_t> sizes(static_cast<std::size_t>(ndims));  // netCDF order
    for (int k = 0; k < ndims; ++k)
      Check(nc_inq_dimlen(nc_, dimids[static_cast<std::size_t>(k)], &sizes[static_cast<std::size_t>(k)]), in_);
    const std::size_t count = CheckedCount(sizes, in_ + ": " + where + ": its shape");
    if (type == NC_STRING) {
      if (ndims != 1) Fail(where, "a variable of strings must have one dimension, not " + std::to_string(ndims));
      int length = 0;
      if (nc_get_att_int(nc_, var, netcdf::kStringLength, &length) != NC_NOERR) length = 0;
      const std::vector<std::string> strings = StringValues(var, count, where, 255, false);
      return Guarded(in_ + ": " + where, [&] {
        return Header::strings(name, description, strings, static_cast<std::size_t>(std::max(length, 0)), options);
      });
    }
    if (type == NC_INT) {
      if (ndims != 2)
        Fail(where, "an int variable is read as a matrix of two dimensions, not " + std::to_string(ndims));
      std::vector<std::int32_t> values(count);
      if (count > 0) Check(nc_get_var_int(nc_, var, values.data()), where);
      return Guarded(in_ + ": " + where,
                     [&] { return Header::integers(name, description, sizes[1], sizes[0], values, options); });
    }
    if (type != NC_FLOAT)
      Fail(where,
           "its values are not 32-bit floats (nor strings, nor an int matrix), which is all a header array "
           "file holds");
    if (ndims > 7) Fail(where, std::to_string(ndims) + " dimensions: a header has at most 7");
    const std::vector<std::string> sets = Strings(var, netcdf::kSets, where, 7, 12);
    if (!sets.empty() && sets.size() != sizes.size())
      Fail(where, "attribute " + std::string(netcdf::kSets) + " names " + std::to_string(sets.size()) + " sets for " +
                      std::to_string(ndims) + " dimensions");
    std::vector<Dim> dims(sizes.size());
    std::vector<std::size_t> shape(sizes.rbegin(), sizes.rend());
    for (std::size_t k = 0; k < shape.size(); ++k) {
      const int dim = dimids[shape.size() - 1 - k];
      const DimLabels& l = Labels(dim, shape[k]);
      dims[k].elements = l.elements;
      if (!sets.empty()) {
        dims[k].set = sets[k];
        if (!dims[k].set.empty() && !l.coordinate && l.name != netcdf::UnsetDimName(vname, k + 1))
          Fail(where, "dimension \"" + l.name + "\" of set \"" + latin1_to_utf8(dims[k].set) +
                          "\" has no coordinate variable of its element names");
      } else if (l.coordinate) {
        dims[k].set = Latin1(l.name, where, "the name of dimension \"" + l.name + "\", as a set's,", 12);
      }
    }
    options.coefficient = Text(var, netcdf::kCoefficient, where, 12).value_or("");
    int no_fill = 0;
    float fill = 0;
    Check(nc_inq_var_fill(nc_, var, &no_fill, &fill), in_);
    return Guarded(in_ + ": " + where, [&] {
      return Header::reals_in_place(
          name, description, shape,
          [&](std::span<float> values) {
            if (values.empty()) return;
            Check(nc_get_var_float(nc_, var, values.data()), in_);
            if (no_fill) return;
            for (std::size_t i = 0; i < values.size(); ++i)
              if (std::memcmp(&values[i], &fill, sizeof fill) == 0)
                Fail(where, "value " + std::to_string(i + 1) + " is the fill value, which marks a missing value");
          },
          dims, options);
    });
  }

  SourceHistory History() const {
    SourceHistory h;
    const std::string where = "the global attributes";
    h.program = Strings(NC_GLOBAL, netcdf::kCreatingProgram, where, kMaxLines, 70);
    // The history of a file this exporter did not write is not one of ours.
    if (h.program.empty()) return h;
    h.history = Strings(NC_GLOBAL, netcdf::kHistory, where, kMaxLines, 60);
    h.created = Strings(NC_GLOBAL, netcdf::kCreationDate, where, kMaxLines, 70);
    h.framing = Text(NC_GLOBAL, netcdf::kFraming, where, 3).value_or("");
    if (!h.framing.empty() && h.framing != "old" && h.framing != "new")
      Fail(where, std::string(netcdf::kFraming) + " must be old or new");
    return h;
  }

 private:
  int nc_;
  std::string in_;
  std::uintmax_t bytes_;  // the file's size
  std::map<int, DimLabels> labels_;
};

}  // namespace

void ReadNetcdf(const std::string& in, const ConvertChoice& choice, const std::string& out) {
  OpenNc nc;
  Check(nc_open(in.c_str(), NC_NOWRITE, &nc.id), in);
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(PathOfName(in), ec);
  Reader r(nc.id, in, ec ? 0 : bytes);
  int groups = 0;
  Check(nc_inq_grps(nc.id, &groups, nullptr), in);
  if (groups > 0) throw Failure(in + ": holds groups; only the variables of the root group can be read");
  int nvars = 0;
  Check(nc_inq_nvars(nc.id, &nvars), in);
  HarSink sink(out, choice, r.History());
  for (int v = 0; v < nvars; ++v) {
    if (r.IsCoordinate(v)) continue;
    std::string stored;
    const Header h = r.Variable(v, stored);
    sink.add(h, stored);
  }
  sink.commit();
}

}  // namespace korvast::har::tool

#endif
