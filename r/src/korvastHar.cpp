// The compiled part of korvastHar: files and headers of the library's C++
// interface as R values, and R values written as headers.
//
// Texts cross as Latin-1, one character per byte: read texts are marked
// Latin-1 (ASCII ones carry no mark), and texts to write are taken from any
// encoding R marks and refused when a character has no Latin-1 byte.
//
// Every failure reaches R as a C++ exception of class harError, which Rcpp
// turns into a condition whose first class is "harError"; the R functions
// signal it again with the caller's call. Its text is the library's own, or
// for a header this package refuses before writing, 'header "NAME": ...'.
#include <Rcpp.h>
#include <R_ext/Rallocators.h>
#include <sys/mman.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <korvast/har/api/har_api.h>

namespace har = korvast::har;

namespace {

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && b < 0xC2)) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Latin-1 bytes as UTF-8.
std::string Utf8(std::string_view latin1) {
  std::string out;
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// The messages reach R as UTF-8 (RCPP_USING_UTF8_ERROR_STRING, set in
// Makevars). The library's texts hold paths (UTF-8 here) and names (Latin-1):
// a text that is not UTF-8 is taken as Latin-1.
class harError : public std::runtime_error {
 public:
  explicit harError(std::string_view what)
      : std::runtime_error(ValidUtf8(what) ? std::string(what) : Utf8(what)) {}
};

namespace {

// Runs f, turning the library's failures into harError. An operating-system
// failure of a read arrives from the library as a std::system_error.
template <typename F>
auto Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const har::Error& e) {
    throw harError(e.what());
  } catch (const std::system_error& e) {
    throw harError(e.what());
  }
}

// header is Latin-1, why UTF-8.
[[noreturn]] void Refuse(const std::string& header, const std::string& why) {
  throw harError("header \"" + Utf8(header) + "\": " + why);
}

using FilePtr = Rcpp::XPtr<har::File>;

const har::File& FileOf(SEXP f) {
  FilePtr p(f);
  if (p.get() == nullptr) throw harError("the file was closed");
  return *p;
}

// ---- texts -------------------------------------------------------------------------

SEXP Latin1(std::string_view s) {
  return Rf_mkCharLenCE(s.data(), static_cast<int>(s.size()), CE_LATIN1);
}

// A text read from a file as an R string: refused where R cannot hold it
// (a NUL byte, or more than R's longest string).
SEXP ReadText(std::string_view s, const std::string& header, const char* what) {
  if (s.find('\0') != std::string_view::npos) Refuse(header, std::string(what) + " holds a NUL byte, which R texts cannot hold");
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) Refuse(header, std::string(what) + " is too long for R");
  return Latin1(s);
}

// Appends code point c as Latin-1, false when it has no Latin-1 byte.
bool PutLatin1(std::string& out, std::uint32_t c) {
  if (c > 0xFF) return false;
  out.push_back(static_cast<char>(c));
  return true;
}

// An R string as the bytes of its Latin-1 text. Strings marked as bytes or
// Latin-1 are taken as they are; any other is taken through UTF-8.
// Returns false (out unspecified) when it is NA or has a character that
// Latin-1 lacks.
bool ToLatin1(SEXP s, std::string& out) {
  out.clear();
  if (s == NA_STRING) return false;
  const std::string_view bytes(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
  const cetype_t ce = Rf_getCharCE(s);
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii || ce == CE_LATIN1 || ce == CE_BYTES) {
    out.assign(bytes);
    return true;
  }
  const std::string_view u(Rf_translateCharUTF8(s));
  for (std::size_t i = 0; i < u.size();) {
    const auto b = static_cast<unsigned char>(u[i]);
    std::uint32_t c = 0;
    std::size_t n = 0;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1Fu;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0Fu;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07u;
      n = 4;
    } else {
      return false;
    }
    if (i + n > u.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(u[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3Fu);
    }
    if (!PutLatin1(out, c)) return false;
    i += n;
  }
  return true;
}

// A text to write, refused (naming the header) when Latin-1 cannot hold it.
std::string WriteText(SEXP s, const std::string& header, const std::string& what) {
  std::string out;
  if (s == NA_STRING) Refuse(header, what + " is NA");
  if (!ToLatin1(s, out))
    Refuse(header, what + " \"" + std::string(Rf_translateCharUTF8(s)) + "\" has a character that Latin-1 cannot hold");
  return out;
}

// ---- reading -------------------------------------------------------------------------

// Large vectors are mapped by the package itself, as the library maps its
// arrays: from a 2 MiB boundary, with the advice to back them by huge pages.
// Through R's own allocation each 4 KiB page costs a fault on first
// writing, which here costs more than reading the file. R gives them back
// (MapFree) when it collects them.
constexpr std::size_t kMapFrom = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMapPrefix = 16;  // holds the mapping's length; keeps 16-byte alignment

void* MapAlloc(R_allocator_t*, std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  const std::size_t length = (size + kMapPrefix + 4095) / 4096 * 4096;
  const std::size_t reserve = length + kHugePage;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;  // R reports that it cannot allocate
  const auto from = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (from + kHugePage - 1) & ~static_cast<std::uintptr_t>(kHugePage - 1);
  if (start > from) munmap(raw, start - from);
  if (from + reserve > start + length) munmap(reinterpret_cast<void*>(start + length), from + reserve - (start + length));
  void* base = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  madvise(base, length, MADV_HUGEPAGE);  // advice only
#endif
  *static_cast<std::size_t*>(base) = length;
  return static_cast<char*>(base) + kMapPrefix;
}

void MapFree(R_allocator_t*, void* p) {
  char* base = static_cast<char*>(p) - kMapPrefix;
  munmap(base, *reinterpret_cast<std::size_t*>(base));
}

// A vector of n elements of the given type, not initialised.
SEXP NewVector(SEXPTYPE type, std::size_t n, std::size_t element) {
  if (n * element < kMapFrom) return Rf_allocVector(type, static_cast<R_xlen_t>(n));
  R_allocator_t a{MapAlloc, MapFree, nullptr, nullptr};
  return Rf_allocVector3(type, static_cast<R_xlen_t>(n), &a);
}

std::size_t Count(const std::vector<std::size_t>& shape) {
  std::size_t n = 1;
  for (const std::size_t s : shape) {
    if (s != 0 && n > std::numeric_limits<std::size_t>::max() / s) return std::numeric_limits<std::size_t>::max();
    n *= s;
  }
  return n;
}

// A header whose values do not fill its shape is refused rather than shaped
// wrongly.
void CheckCount(const har::Header& h, const std::vector<std::size_t>& shape, std::size_t values) {
  if (Count(shape) != values)
    Refuse(h.name(), "holds " + std::to_string(values) + " values, not one for each element of its shape");
}

SEXP DimOf(const har::Header& h, const std::vector<std::size_t>& shape) {
  Rcpp::IntegerVector dim(shape.size());
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] > static_cast<std::size_t>(std::numeric_limits<int>::max())) Refuse(h.name(), "a dimension is too large for R");
    dim[static_cast<R_xlen_t>(k)] = static_cast<int>(shape[k]);
  }
  return dim;
}

// dimnames: one entry per dimension (its element names, or NULL), named by
// the set names; none when no dimension has either.
SEXP DimnamesOf(const har::Header& h) {
  const std::vector<har::Dim> dims = h.dims();
  bool any_set = false, any_elements = false;
  for (const har::Dim& d : dims) {
    any_set = any_set || !d.set.empty();
    any_elements = any_elements || !d.elements.empty();
  }
  if (!any_set && !any_elements) return R_NilValue;
  const std::string name = h.name();
  Rcpp::List dn(dims.size());
  Rcpp::CharacterVector sets(dims.size());
  for (std::size_t k = 0; k < dims.size(); ++k) {
    const har::Dim& d = dims[k];
    SET_STRING_ELT(sets, static_cast<R_xlen_t>(k), ReadText(d.set, name, "a set name"));
    if (d.elements.empty()) continue;
    Rcpp::CharacterVector e(d.elements.size());
    for (std::size_t i = 0; i < d.elements.size(); ++i)
      SET_STRING_ELT(e, static_cast<R_xlen_t>(i), ReadText(d.elements[i], name, "an element name"));
    dn[static_cast<R_xlen_t>(k)] = e;
  }
  if (any_set) dn.attr("names") = sets;
  return dn;
}

SEXP ValueOf(const har::Header& h) {
  const std::string name = h.name();
  const std::string_view type = h.type();
  const std::vector<std::size_t> shape = h.shape();
  SEXP out = R_NilValue;
  if (type == "1C") {
    const std::span<const std::string> strings = Guard([&] { return h.strings(); });
    CheckCount(h, shape, strings.size());
    Rcpp::CharacterVector v(strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i)
      SET_STRING_ELT(v, static_cast<R_xlen_t>(i), ReadText(strings[i], name, "a string"));
    out = v;
  } else if (type == "2I") {
    const std::span<const std::int32_t> ints = Guard([&] { return h.integers(); });
    CheckCount(h, shape, ints.size());
    Rcpp::IntegerVector v(NewVector(INTSXP, ints.size(), sizeof(int)));
    std::copy(ints.begin(), ints.end(), v.begin());
    v.attr("dim") = DimOf(h, shape);
    out = v;
  } else {
    const std::span<const float> reals = Guard([&] { return h.reals(); });
    CheckCount(h, shape, reals.size());
    Rcpp::NumericVector v(NewVector(REALSXP, reals.size(), sizeof(double)));
    double* to = v.begin();
    const float* from = reals.data();
    const std::size_t n = reals.size();
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    if (!shape.empty()) {
      v.attr("dim") = DimOf(h, shape);
      v.attr("dimnames") = DimnamesOf(h);
    }
    out = v;
  }
  Rcpp::RObject r(out);
  r.attr("description") = Rcpp::CharacterVector::create(ReadText(h.description(), name, "the description"));
  r.attr("type") = Rcpp::CharacterVector::create(Latin1(type));
  r.attr("class") = "harArray";
  return r;
}

// ---- writing -------------------------------------------------------------------------

// The largest magnitude a double may have to round to a finite float: half
// an ulp above the largest float rounds (to even) up to infinity.
constexpr double kFloatLimit = 0x1.ffffffp+127;

std::string PositionText(std::size_t i, const std::vector<std::size_t>& shape) {
  if (shape.size() <= 1) return "[" + std::to_string(i + 1) + "]";
  std::string s = "[";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    s += (k ? "," : "") + std::to_string(i % shape[k] + 1);
    i /= shape[k];
  }
  return s + "]";
}

std::string ValueText(double v) {
  if (ISNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// One header to write, as the R side lays it out (checked there for its
// structure): name, kind ("reals", "integers" or "strings"), values, shape
// (integer), sets (character, one per dimension, "" for none), elements
// (list, one per dimension: character or NULL), description.
har::Header Build(SEXP s) {
  const Rcpp::List spec(s);
  const SEXP rname = STRING_ELT(spec["name"], 0);
  const std::string name = WriteText(rname, Rf_translateCharUTF8(rname), "the name");
  if (name.empty() || name.size() > 4) Refuse(name, "a header name has 1 to 4 characters");
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '_';
    if (!ok) Refuse(name, "a header name has only the letters A-Z, digits 0-9, @ and _");
  }
  const std::string description = WriteText(STRING_ELT(spec["description"], 0), name, "the description");
  if (description.size() > 70)
    Refuse(name, "the description has " + std::to_string(description.size()) + " characters; at most 70 are stored");
  // A file's description is ASCII: the library reads any other byte as a blank.
  for (const char c : description)
    if (c < 32 || c > 126) Refuse(name, "the description has a character other than printable ASCII, which a file cannot keep");
  const std::string kind = Rcpp::as<std::string>(spec["kind"]);

  if (kind == "strings") {
    const Rcpp::CharacterVector values = spec["values"];
    std::vector<std::string> strings(static_cast<std::size_t>(values.size()));
    for (R_xlen_t i = 0; i < values.size(); ++i)
      strings[static_cast<std::size_t>(i)] = WriteText(values[i], name, "string " + std::to_string(i + 1));
    return Guard([&] { return har::Header::strings(name, description, strings); });
  }

  const Rcpp::IntegerVector dim = spec["shape"];
  std::vector<std::size_t> shape;
  for (const int d : dim) shape.push_back(static_cast<std::size_t>(d));
  if (kind == "integers") {
    const Rcpp::IntegerVector values = spec["values"];
    const std::span<const std::int32_t> data(values.begin(), static_cast<std::size_t>(values.size()));
    return Guard([&] { return har::Header::integers(name, description, shape[0], shape[1], data); });
  }

  if (shape.size() > 7) Refuse(name, "an array has at most 7 dimensions, not " + std::to_string(shape.size()));
  const Rcpp::CharacterVector sets = spec["sets"];
  const Rcpp::List elements = spec["elements"];
  std::vector<har::Dim> dims;
  bool labelled = false;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    har::Dim d;
    const std::string where = "dimension " + std::to_string(k + 1);
    d.set = WriteText(sets[static_cast<R_xlen_t>(k)], name, "the set name of " + where);
    if (d.set.size() > 12) Refuse(name, "the set name \"" + Utf8(d.set) + "\" of " + where + " is longer than 12 characters");
    const SEXP e = elements[static_cast<R_xlen_t>(k)];
    if (e != R_NilValue) {
      const Rcpp::CharacterVector names(e);
      std::set<std::string> seen;
      for (R_xlen_t i = 0; i < names.size(); ++i) {
        std::string n = WriteText(names[i], name, "an element name of " + where);
        if (n.size() > 12) Refuse(name, "the element name \"" + Utf8(n) + "\" of " + where + " is longer than 12 characters");
        if (!seen.insert(n).second) Refuse(name, "the element name \"" + Utf8(n) + "\" appears twice in " + where);
        d.elements.push_back(std::move(n));
      }
    }
    labelled = labelled || !d.set.empty() || !d.elements.empty();
    dims.push_back(std::move(d));
  }
  if (!labelled) dims.clear();

  const Rcpp::NumericVector values = spec["values"];
  const std::size_t n = static_cast<std::size_t>(values.size());
  std::vector<float> data(n);
  const double* from = values.begin();
  for (std::size_t i = 0; i < n; ++i) {
    const double v = from[i];
    if (!(std::fabs(v) < kFloatLimit))
      Refuse(name, "the value at " + PositionText(i, shape) + " is " + ValueText(v) +
                       ", which a 32-bit float cannot hold as a finite number");
    data[i] = static_cast<float>(v);
  }
  return Guard([&] { return har::Header::reals(name, description, shape, data, dims); });
}

har::Framing FramingOf(const std::string& s) {
  if (s == "old") return har::Framing::old_lahey;
  return har::Framing::new_fujitsu;
}

har::Storage StorageOf(const std::string& s) {
  if (s == "full") return har::Storage::full;
  if (s == "sparse") return har::Storage::sparse;
  return har::Storage::automatic;
}

}  // namespace

// [[Rcpp::export(.har_open)]]
SEXP har_open(std::string path, bool lazy) {
  auto f = Guard([&] { return std::make_unique<har::File>(lazy ? har::File::open(path) : har::File::read(path)); });
  return FilePtr(f.release(), true);
}

// [[Rcpp::export(.har_close)]]
void har_close(SEXP f) {
  FilePtr(f).release();
}

// [[Rcpp::export(.har_names)]]
Rcpp::CharacterVector har_names(SEXP f) {
  const har::File& file = FileOf(f);
  Rcpp::CharacterVector out(file.size());
  R_xlen_t i = 0;
  for (const har::Header& h : file) {
    SET_STRING_ELT(out, i++, Latin1(h.name()));
  }
  return out;
}

// The positions (1-based) of the headers named, as the library finds names;
// the library's error for one the file lacks.
// [[Rcpp::export(.har_find)]]
Rcpp::IntegerVector har_find(SEXP f, Rcpp::CharacterVector names) {
  const har::File& file = FileOf(f);
  Rcpp::IntegerVector out(names.size());
  for (R_xlen_t i = 0; i < names.size(); ++i) {
    std::string n;
    if (!ToLatin1(names[i], n)) throw harError("no header is named \"" + std::string(Rf_translateCharUTF8(names[i])) + "\"");
    const har::Header& h = Guard([&]() -> const har::Header& { return file[n]; });
    out[i] = static_cast<int>(&h - file.headers().data()) + 1;
  }
  return out;
}

// The header at a 1-based position, read (on a lazily opened file, its
// values are read now).
// [[Rcpp::export(.har_value)]]
SEXP har_value(SEXP f, int index) {
  const har::File& file = FileOf(f);
  if (index < 1 || static_cast<std::size_t>(index) > file.size()) throw harError("no header at position " + std::to_string(index));
  return ValueOf(file.headers()[static_cast<std::size_t>(index - 1)]);
}

// What har list --json gives of each header.
// [[Rcpp::export(.har_index)]]
Rcpp::List har_index(SEXP f) {
  const har::File& file = FileOf(f);
  const auto n = static_cast<R_xlen_t>(file.size());
  Rcpp::CharacterVector name(n), type(n), storage(n), description(n);
  Rcpp::List shape(n), sets(n);
  R_xlen_t i = 0;
  for (const har::Header& h : file) {
    const std::string hn = h.name();
    SET_STRING_ELT(name, i, Latin1(hn));
    SET_STRING_ELT(type, i, Latin1(h.type()));
    SET_STRING_ELT(storage, i, Latin1(h.storage()));
    SET_STRING_ELT(description, i, ReadText(h.description(), hn, "the description"));
    const std::vector<std::size_t> s = h.shape();
    Rcpp::NumericVector sv(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) sv[static_cast<R_xlen_t>(k)] = static_cast<double>(s[k]);
    shape[i] = sv;
    const std::vector<har::Dim> dims = h.dims();
    Rcpp::CharacterVector sn(dims.size());
    for (std::size_t k = 0; k < dims.size(); ++k) SET_STRING_ELT(sn, static_cast<R_xlen_t>(k), ReadText(dims[k].set, hn, "a set name"));
    sets[i] = sn;
    ++i;
  }
  return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("type") = type, Rcpp::Named("storage") = storage,
                            Rcpp::Named("shape") = shape, Rcpp::Named("sets") = sets,
                            Rcpp::Named("description") = description);
}

// Every header is built (and so checked) before the file is begun; the
// library writes to a temporary that replaces path only once all is written.
// [[Rcpp::export(.har_write)]]
void har_write(Rcpp::List headers, std::string path, std::string framing, std::string storage) {
  std::vector<har::Header> built;
  built.reserve(static_cast<std::size_t>(headers.size()));
  for (R_xlen_t i = 0; i < headers.size(); ++i) built.push_back(Build(headers[i]));
  har::WriteOptions o;
  o.framing = FramingOf(framing);
  o.storage = StorageOf(storage);
  o.program = "korvastHar";
  Guard([&] {
    har::Writer w(path, o);
    for (const har::Header& h : built) w.add(h);
    w.commit();
  });
}
