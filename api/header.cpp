// Headers of the C++ interface: texts, shape, labels and values of a header
// record, and its values read on first use (headers built in memory: headerbuild.cpp).
#include "api/header.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "api/detail/internal.h"
#include "harfile/build.h"
#include "harfile/headerrec.h"
#include "harfile/matrices.h"
#include "harfile/readfile.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"

namespace korvast::har {

namespace {

using detail::Quoted;
using detail::Trimmed;

bool IsReal(const THeadRec& H) { return IsRealKind(HeadKind(H.HeadType)); }

// The one place that maps a record's stored type to the interface's kinds.
Kind KindOf(const THeadRec& H) {
  switch (HeadKind(H.HeadType)) {
    case THeadKind::Strings:
      return Kind::Strings;
    case THeadKind::Integers:
      return Kind::Integers;
    case THeadKind::RealLabelled:
    case THeadKind::RealPlain:
    case THeadKind::RealMatrix:
      return Kind::Reals;
    case THeadKind::Unknown:
      break;
  }
  // No header of the interface has another type (the readers refuse it, the
  // builders make none); reals() would refuse it.
  return Kind::Reals;
}

// Ok is worked out by the caller from the record; when it is false the error names the header, its
// stored type and the wanted one, tagged with the public method in Where.
void ExpectType(const THeadRec& H, bool Ok, std::string_view Wanted, std::string_view Where) {
  if (!Ok)
    detail::Throw("Header " + Quoted(detail::TrimmedName(H)) + " is of type " + Quoted(H.HeadType.view()) + ", not " +
                      std::string(Wanted),
                  Where);
}

}  // namespace

// A header that only views a File's record has Owned false and leaves the record alone. A
// destructor has no way to report a fault, so FreeHead's message goes to a scratch string.
Header::State::~State() {
  if (!Owned || Rec == nullptr) return;
  FreeHead(Rec, ScratchErrMsg);
}

Header::Header(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The moves and the destructor are defaulted here and not in header.h, because State is incomplete
// there and unique_ptr needs the full type to delete it.
Header::Header(Header&&) noexcept = default;
Header& Header::operator=(Header&&) noexcept = default;
Header::~Header() = default;

const THeadRec& Header::Rec() const { return *s_->Rec; }

// The gate to the values: methods that need them go through here, while those that need only
// texts, sizes or labels use Rec() and cause no read. Source is null when there is no file to read
// from, and the record is then returned as it is.
const THeadRec& Header::Loaded() const {
  State& s = *s_;
  if (s.Source != nullptr) {
    s.Loaded.run([&s] {
      // The headers of a lazily opened File read through one shared file, so each read holds the
      // Source's mutex. It is taken inside run, so a header already loaded does not wait for
      // another one's read.
      std::lock_guard<std::mutex> file(s.Source->Mutex);
      detail::CheckOpen(*s.Source, *s.Rec);
      std::string err;
      detail::CheckRead(ReadIndexedHeaderData(s.Source->File, s.Entry, s.Rec, s.Source->Flavour, err), err,
                        s.Source->Path);
    });
  }
  return *s.Rec;
}

const THeadRec& Header::record() const { return Loaded(); }
void Header::load() const { (void)Loaded(); }

std::string_view to_string(Kind k) {
  switch (k) {
    case Kind::Strings:
      return "strings";
    case Kind::Integers:
      return "integers";
    case Kind::Reals:
      return "reals";
  }
  // Reached only by a value that is none of the enumerators; it gives the function a result on
  // every path.
  return "reals";
}

Kind Header::kind() const { return KindOf(Rec()); }

std::string Header::name() const { return detail::TrimmedName(Rec()); }
std::string_view Header::description() const { return Rec().HeadDesc.view(); }
std::string_view Header::type() const { return Rec().HeadType.view(); }
std::string_view Header::original_type() const { return Rec().OrigType.view(); }
std::string_view Header::storage() const { return Rec().Storage.view(); }
std::string Header::coefficient() const {
  if (!is_real()) return {};
  std::string c(Rec().OrgRE.CoeffName.view());
  while (!c.empty() && c.back() == ' ') c.pop_back();
  return c;
}
std::size_t Header::string_length() const {
  // A negative stored length counts as 0; cast directly it would wrap to a huge size.
  return kind() == Kind::Strings ? static_cast<std::size_t>(std::max(Rec().LenString, 0)) : 0;
}

std::vector<std::size_t> Header::shape() const {
  const THeadRec& h = Rec();
  // Negative sizes become 0 before the cast to an unsigned type, which would otherwise turn them
  // into huge ones.
  auto size = [](std::int64_t v) { return static_cast<std::size_t>(std::max<std::int64_t>(v, 0)); };
  switch (KindOf(h)) {
    case Kind::Strings:
      return {size(h.NStrings)};
    case Kind::Integers:
      return {size(h.NRows), size(h.NCols)};
    case Kind::Reals:
      break;
  }
  // Every dimension in use, and any later one that is not of size 1, so
  // that the sizes multiply to the number of values.
  std::int32_t n = std::clamp(h.OrigNDim, 0, 7);
  // With OrigNDim 2 and sizes 3, 4, 1, 5, 1, 1, 1, k = 4 raises n to 4 and the shape is {3, 4, 1,
  // 5}. Stopping at two dimensions would give 12 values instead of 60.
  for (std::int32_t k = n + 1; k <= 7; ++k)
    if (h.OrigDims[static_cast<std::size_t>(DimSlot(k))] != 1) n = k;
  std::vector<std::size_t> out;
  for (std::int32_t k = 1; k <= n; ++k) out.push_back(size(h.OrigDims[static_cast<std::size_t>(DimSlot(k))]));
  return out;
}

std::vector<Dim> Header::dims() const {
  const THeadRec& h = Rec();
  const std::vector<std::size_t> sh = shape();
  std::vector<Dim> out(sh.size());
  if (!IsReal(h)) return out;
  // Only the first acdim dimensions take a set name; a later one keeps an empty set but may still
  // get element names below.
  const std::int32_t labelled = std::clamp(h.OrgRE.acdim, 0, 7);
  for (std::size_t k = 1; k <= sh.size(); ++k) {
    Dim& d = out[k - 1];
    if (static_cast<std::int32_t>(k) <= labelled) d.set = Trimmed(h.OrgRE.StName[k].view());
    // Names only where the vector has one per element: the cost follows the
    // names the file holds, never the size it declares.
    const TPStrVec v = h.SetElements[DimSlot(k)];
    // A vector shorter than the dimension is left out whole: 4 names for a size of 5 give none,
    // while 6 names give the first 5. So elements is either empty or exactly as long as the
    // dimension.
    if (v == nullptr || static_cast<std::size_t>(std::max(PStrVecHigh(v), 0)) < sh[k - 1]) continue;
    d.elements.reserve(sh[k - 1]);
    for (std::size_t i = 1; i <= sh[k - 1]; ++i)
      d.elements.push_back(Trimmed(PStrVecAt(v, static_cast<std::int32_t>(i))));
  }
  return out;
}

std::span<const float> Header::reals() const {
  const THeadRec& h = Loaded();
  ExpectType(h, IsReal(h), "a real array", "Header::reals");
  const float* data = Mat7Data(h.HeadMat);
  // A record without an array gives an empty span and no error, even where shape() declares
  // values. RealsInto() and at() therefore check the span's length themselves.
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(Mat7ElmCount(h.HeadMat.Dims))};
}

template <class T>
void Header::RealsInto(std::span<T> out) const {
  const THeadRec& h = Rec();
  ExpectType(h, IsReal(h), "a real array", "Header::reals_into");
  // The count comes from the shape alone, so a wrongly sized buffer is refused before any value is
  // read.
  const std::size_t n = size();
  if (out.size() != n)
    throw Error("Header::reals_into: room for " + std::to_string(out.size()) + " values, but header \"" +
                h.HeadName.str() + "\" has " + std::to_string(n));
  const State& s = *s_;
  // Values not held yet of an array in full or sparse storage: read from the
  // file straight into out, the floats never held.
  if (n > 0 && s.Source != nullptr && !s.Loaded.done() && HeadKind(h.OrigType) == THeadKind::RealLabelled &&
      (h.Storage == "FULL" || h.Storage == "SPSE")) {
    std::int64_t bad = 0;
    std::string err;
    // This read bypasses Loaded.run, so the header still counts as not loaded afterwards. If
    // another thread loads it after the done() test, the file is merely read once more.
    std::lock_guard<std::mutex> file(s.Source->Mutex);
    detail::CheckOpen(*s.Source, h);
    detail::CheckRead(ReadIndexedRealsWidened(s.Source->File, s.Entry, h, s.Source->Flavour, out.data(),
                                              static_cast<std::int64_t>(n), bad, err),
                      err, s.Source->Path);
    return;
  }
  // No lock may be held here: reals() can take the same mutex in Loaded(), and a std::mutex must
  // not be locked twice by one thread.
  const std::span<const float> v = reals();
  if (v.size() != n) throw Error("Header \"" + h.HeadName.str() + "\" holds " + std::to_string(v.size()) + " values, not " + std::to_string(n));
  std::copy(v.begin(), v.end(), out.begin());
}

void Header::reals_pieces(const std::function<void(std::size_t first, std::span<const float> values)>& piece) const {
  const THeadRec& h = Rec();
  ExpectType(h, IsReal(h), "a real array", "Header::reals_pieces");
  const State& s = *s_;
  // An array with a size of 0 ends here, before its data records are looked at.
  if (size() == 0) return;
  if (s.Source != nullptr && !s.Loaded.done() && HeadKind(h.OrigType) == THeadKind::RealLabelled &&
      h.Storage == "FULL") {
    bool inOrder = false;
    std::int64_t bad = 0;
    std::string err;
    {
      // The lock must end with this block, since the whole read further down may take the same
      // mutex again.
      std::lock_guard<std::mutex> file(s.Source->Mutex);
      detail::CheckOpen(*s.Source, h);
      detail::CheckRead(ReadIndexedRealsPieces(
                            s.Source->File, s.Entry, h, s.Source->Flavour,
                            [&piece](std::int64_t at, const float* values, std::int64_t count) {
                              // piece is called with the mutex held, so a read from the same File
                              // inside it would wait for itself.
                              piece(static_cast<std::size_t>(at), {values, static_cast<std::size_t>(count)});
                            },
                            inOrder, bad, err),
                        err, s.Source->Path);
    }
    // With inOrder false, pieces may already have been given out; the code goes on to deliver the
    // whole array from 0.
    if (inOrder) return;
  }
  // Whole: held already, stored otherwise, or records in another order.
  if (s.Loaded.done() || s.Source == nullptr) {
    const std::span<const float> held = reals();
    if (!held.empty()) piece(0, held);
    return;
  }
  // A temporary filled through reals_into keeps a sparse or full labelled array out of the record.
  // The memory for the whole array is needed only until piece returns, and the mutex is free while
  // piece runs.
  std::vector<float> whole(size());
  reals_into(std::span<float>(whole));
  piece(0, whole);
}

// These two overloads instantiate RealsInto, so the template's body can stay in this file.
void Header::reals_into(std::span<double> out) const { RealsInto(out); }
void Header::reals_into(std::span<float> out) const { RealsInto(out); }

std::span<const std::int32_t> Header::integers() const {
  const THeadRec& h = Loaded();
  ExpectType(h, HeadKind(h.HeadType) == THeadKind::Integers, "\"2I\"", "Header::integers");
  State& s = *s_;
  // The copy is made under its own run-once guard, apart from the one for loading, so threads
  // asking together share one copy.
  s.IntsMade.run([&h, &s] {
    // The counts are widened to 64 bits before they are multiplied, so rows * cols cannot overflow
    // 32 bits.
    const std::int64_t rows = std::max(h.NRows, 0);
    const std::int64_t cols = std::max(h.NCols, 0);
    if (h.HeadIntArr == nullptr) return;
    s.Ints.resize(static_cast<std::size_t>(rows * cols));
    // HeadIntArr counts rows and columns from 1, Ints from 0. With 3 rows, the value at row 2,
    // column 2 lands at 1 + 3 * 1 = 4.
    for (std::int64_t c = 1; c <= cols; ++c)
      for (std::int64_t r = 1; r <= rows; ++r) s.Ints[static_cast<std::size_t>(r - 1 + rows * (c - 1))] = h.HeadIntArr[r][c];
  });
  return s.Ints;
}

std::span<const std::string> Header::strings() const {
  const THeadRec& h = Loaded();
  ExpectType(h, HeadKind(h.HeadType) == THeadKind::Strings, "\"1C\"", "Header::strings");
  // The smaller of the declared count and the vector's own length is used, so the span never runs
  // past the strings held.
  const std::int32_t n = std::min(h.NStrings, PStrVecHigh(h.HeadStrings));
  if (n <= 0) return {};
  // The vector's strings count from 1, hence the step over slot 0.
  return {h.HeadStrings + 1, static_cast<std::size_t>(n)};
}

std::size_t Header::size() const {
  // Starting from 1 makes an empty shape count as a single value, while one dimension of size 0
  // makes the product 0.
  std::size_t n = 1;
  for (const std::size_t k : shape()) n *= k;
  return n;
}

std::vector<Header::Entry> Header::entries() const {
  const THeadRec& h = Rec();
  ExpectType(h, IsReal(h), "a real array", "Header::entries");
  std::vector<Entry> out;
  auto keep = [&out](std::uint32_t at, float v) {
    std::uint32_t bits;
    // The bits are compared because -0 == 0 holds for floats: a test by value would drop -0, whose
    // sign bit is set, and rebuilding from the entries would lose the sign.
    std::memcpy(&bits, &v, 4);
    if (bits != 0) out.push_back({at, v});
  };
  const State& s = *s_;
  // Values held already (or a file let go once they all were): from them.
  if (s.Source != nullptr && !s.Loaded.done() && HeadKind(h.OrigType) == THeadKind::RealLabelled &&
      h.Storage == "SPSE") {
    std::vector<TSparseEntry> stored;
    std::int64_t bad = 0;
    std::string err;
    {
      std::lock_guard<std::mutex> file(s.Source->Mutex);
      detail::CheckOpen(*s.Source, h);
      detail::CheckRead(ReadIndexedSparseEntries(s.Source->File, s.Entry, h, s.Source->Flavour, stored, bad, err),
                        err, s.Source->Path);
    }
    // By position; of a position stored twice the later one stands.
    std::stable_sort(stored.begin(), stored.end(),
                     [](const TSparseEntry& a, const TSparseEntry& b) { return a.Pos < b.Pos; });
    // Sorted positions 2, 5, 5, 9 keep 2, the second 5 and 9. The duplicate is settled before keep
    // looks at the value, so a 1.5 followed by a 0 at the same position gives no entry.
    for (std::size_t i = 0; i < stored.size(); ++i)
      if (i + 1 == stored.size() || stored[i + 1].Pos != stored[i].Pos)
        keep(static_cast<std::uint32_t>(stored[i].Pos), stored[i].Value);
    return out;
  }
  const std::span<const float> v = reals();
  for (std::size_t i = 0; i < v.size(); ++i) keep(static_cast<std::uint32_t>(i), v[i]);
  return out;
}

float Header::at(std::span<const std::size_t> indices) const {
  // Taking the values first means a wrong kind of header or a fault in its data is reported before
  // any complaint about the indices.
  const std::span<const float> values = reals();
  const std::vector<std::size_t> sh = shape();
  if (indices.size() != sh.size())
    detail::Throw(std::to_string(indices.size()) + " indices for the " + std::to_string(sh.size()) +
                      " dimensions of header " + Quoted(name()),
                  "Header::at");
  std::size_t offset = 0;
  std::size_t place = 1;
  for (std::size_t k = 0; k < sh.size(); ++k) {
    // A dimension of size 0 refuses every index.
    if (indices[k] >= sh[k])
      detail::Throw("Index " + std::to_string(indices[k]) + " of dimension " + std::to_string(k + 1) +
                        " outside 0.." + std::to_string(sh[k]) + "-1 in header " + Quoted(name()),
                    "Header::at");
    // place is the product of the sizes before dimension k. For shape {3, 4, 2} and indices {2, 1,
    // 1} the offset is 2 + 1 * 3 + 1 * 12 = 17.
    offset += indices[k] * place;
    place *= sh[k];
  }
  // The indices can fit the declared shape while the record holds no array; this keeps the read
  // within the span.
  if (offset >= values.size()) detail::Throw("Header " + Quoted(name()) + " holds no values", "Header::at");
  return values[offset];
}

float Header::at(std::initializer_list<std::size_t> indices) const {
  return at(std::span<const std::size_t>(indices.begin(), indices.size()));
}

float Header::at(std::span<const std::string_view> elements) const {
  const std::vector<Dim> ds = dims();
  if (elements.size() != ds.size())
    detail::Throw(std::to_string(elements.size()) + " element names for the " + std::to_string(ds.size()) +
                      " dimensions of header " + Quoted(name()),
                  "Header::at");
  std::vector<std::size_t> indices(ds.size());
  for (std::size_t k = 0; k < ds.size(); ++k) {
    const auto& names = ds[k].elements;
    if (names.empty())
      detail::Throw("Dimension " + std::to_string(k + 1) + " of header " + Quoted(name()) + " has no element names",
                    "Header::at");
    // The comparison is exact, so case counts; dims() has already trimmed the stored names, and a
    // padded name does not match.
    const auto it = std::find(names.begin(), names.end(), elements[k]);
    if (it == names.end())
      detail::Throw("No element " + Quoted(elements[k]) + " in dimension " + std::to_string(k + 1) + " (set " +
                        ds[k].set + ") of header " + Quoted(name()),
                    "Header::at");
    indices[k] = static_cast<std::size_t>(it - names.begin());
  }
  // Names are resolved from labels alone, so an unknown one is refused before a lazily opened file
  // has its values read.
  return at(std::span<const std::size_t>(indices));
}

float Header::at(std::initializer_list<std::string_view> elements) const {
  return at(std::span<const std::string_view>(elements.begin(), elements.size()));
}

std::int64_t Header::bad_reals() const {
  // The count belongs to the reading of the values, so asking for it loads them first.
  const THeadRec& h = Loaded();
  return IsReal(h) ? h.HeadMat.NBadReals : 0;
}

// ---- building -------------------------------------------------------------------

}  // namespace korvast::har
