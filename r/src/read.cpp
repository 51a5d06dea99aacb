// Headers of a file as R values.
#include <R_ext/Rallocators.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "glue.h"

#include <R_ext/Altrep.h>  // after R's own headers, which it needs

namespace korvastHar {

namespace {

// Large vectors are mapped by the package itself, as the library maps its
// arrays: from a 2 MiB boundary, with the advice to back them by huge pages;
// through R's own allocation each 4 KiB page costs a fault on first writing.
// R gives them back (MapFree) when it collects them.
constexpr std::size_t kMapFrom = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMapPrefix = 16;  // holds the mapping's length; keeps 16-byte alignment

// The last block R gave back, kept for the next large vector that fits it
// (first writes to memory the process has just used are cheap; to fresh
// memory they cost page faults, on some machines more than reading the
// file). At most one block of at most kKeepAtMost bytes is kept.
constexpr std::size_t kKeepAtMost = std::size_t{1} << 30;
void* kept = nullptr;
std::size_t kept_length = 0;

void* MapAlloc(R_allocator_t*, std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  const std::size_t length = (size + kMapPrefix + 4095) / 4096 * 4096;
  if (kept != nullptr && kept_length >= length && kept_length / 2 <= length) {
    void* base = kept;
    kept = nullptr;
    return static_cast<char*>(base) + kMapPrefix;  // its length is still at its start
  }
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
  const std::size_t length = *reinterpret_cast<std::size_t*>(base);
  if (length > kKeepAtMost) {
    munmap(base, length);
    return;
  }
  if (kept != nullptr) munmap(kept, kept_length);
  kept = base;
  kept_length = length;
}

// A vector of n elements of the given type, not initialised.
SEXP NewVector(SEXPTYPE type, std::size_t n, std::size_t element) {
  if (n * element < kMapFrom) return Rf_allocVector(type, static_cast<R_xlen_t>(n));
  R_allocator_t a{MapAlloc, MapFree, nullptr, nullptr};
  return Rf_allocVector3(type, static_cast<R_xlen_t>(n), &a);
}

// Large real vectors: doubles in a block mapped as above, given to R as an
// ALTREP vector over the block. R counts an ordinary vector of that size
// against its heap, and a read of a large array then set off a full
// collection in two reads out of three, which cost more than the read.
// The block is R's to read and write in place; R frees it (BlockFree) when it
// collects the vector. Serialized, the vector is written as an ordinary one.
R_altrep_class_t block_class;

struct Block {
  double* data = nullptr;
  R_xlen_t n = 0;
};

Block& BlockOf(SEXP x) { return *static_cast<Block*>(R_ExternalPtrAddr(R_altrep_data1(x))); }

void BlockFree(SEXP p) {
  auto* b = static_cast<Block*>(R_ExternalPtrAddr(p));
  if (b == nullptr) return;
  if (b->data != nullptr) MapFree(nullptr, b->data);
  delete b;
  R_ClearExternalPtr(p);
}

R_xlen_t BlockLength(SEXP x) { return BlockOf(x).n; }
void* BlockDataptr(SEXP x, Rboolean) { return BlockOf(x).data; }
const void* BlockDataptrOrNull(SEXP x) { return BlockOf(x).data; }
double BlockElt(SEXP x, R_xlen_t i) { return BlockOf(x).data[i]; }
R_xlen_t BlockRegion(SEXP x, R_xlen_t from, R_xlen_t n, double* to) {
  const Block& b = BlockOf(x);
  const R_xlen_t count = std::min(n, b.n - from);
  if (count > 0) std::copy(b.data + from, b.data + from + count, to);
  return count < 0 ? 0 : count;
}
Rboolean BlockInspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" korvastHar block of %lld doubles\n", static_cast<long long>(BlockOf(x).n));
  return TRUE;
}

// A real vector of n elements, not initialised: an ALTREP block when large.
SEXP NewReals(std::size_t n) {
  if (n * sizeof(double) < kMapFrom) return Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n));
  auto* b = new Block;
  SEXP p = PROTECT(R_MakeExternalPtr(b, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(p, BlockFree, TRUE);
  b->data = static_cast<double*>(MapAlloc(nullptr, n * sizeof(double)));
  if (b->data == nullptr) {
    UNPROTECT(1);
    throw harError("cannot allocate a vector of " + std::to_string(n) + " doubles");
  }
  b->n = static_cast<R_xlen_t>(n);
  SEXP v = R_new_altrep(block_class, p, R_NilValue);
  UNPROTECT(1);
  return v;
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

SEXP Strings(const har::Header& h, const std::vector<std::size_t>& shape) {
  const std::string name = h.name();
  const std::span<const std::string> strings = Guard([&] { return h.strings(); });
  CheckCount(h, shape, strings.size());
  Rcpp::CharacterVector v(strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i)
    SET_STRING_ELT(v, static_cast<R_xlen_t>(i), ReadText(strings[i], name, "a string"));
  return v;
}

SEXP Integers(const har::Header& h, const std::vector<std::size_t>& shape) {
  const std::span<const std::int32_t> ints = Guard([&] { return h.integers(); });
  CheckCount(h, shape, ints.size());
  Rcpp::IntegerVector v(NewVector(INTSXP, ints.size(), sizeof(int)));
  std::copy(ints.begin(), ints.end(), v.begin());
  v.attr("dim") = DimOf(h, shape);
  return v;
}

SEXP Reals(const har::Header& h, const std::vector<std::size_t>& shape) {
  // Widened by the library into the vector: on a lazily opened file straight
  // from the file's records, without an array of floats between.
  const std::size_t n = Count(shape);
  if (n > static_cast<std::size_t>(R_XLEN_T_MAX)) Refuse(h.name(), "has too many values for R");
  Rcpp::NumericVector v(NewReals(n));
  Guard([&] { h.reals_into(std::span<double>(REAL(v), n)); });
  if (!shape.empty()) {
    v.attr("dim") = DimOf(h, shape);
    v.attr("dimnames") = DimnamesOf(h);
  }
  return v;
}

}  // namespace

void RegisterBlocks(DllInfo* dll) {
  block_class = R_make_altreal_class("block", "korvastHar", dll);
  R_set_altrep_Length_method(block_class, BlockLength);
  R_set_altrep_Inspect_method(block_class, BlockInspect);
  R_set_altvec_Dataptr_method(block_class, BlockDataptr);
  R_set_altvec_Dataptr_or_null_method(block_class, BlockDataptrOrNull);
  R_set_altreal_Elt_method(block_class, BlockElt);
  R_set_altreal_Get_region_method(block_class, BlockRegion);
}

SEXP ValueOf(const har::Header& h) {
  const std::string name = h.name();
  const std::vector<std::size_t> shape = h.shape();
  SEXP out = R_NilValue;
  switch (h.kind()) {
    case har::Kind::Strings:
      out = Strings(h, shape);
      break;
    case har::Kind::Integers:
      out = Integers(h, shape);
      break;
    case har::Kind::Reals:
      out = Reals(h, shape);
      break;
  }
  Rcpp::RObject r(out);
  r.attr("description") = Rcpp::CharacterVector::create(ReadText(h.description(), name, "the description"));
  r.attr("type") = Rcpp::CharacterVector::create(Latin1(h.type()));
  r.attr("class") = "harArray";
  return r;
}

}  // namespace korvastHar
