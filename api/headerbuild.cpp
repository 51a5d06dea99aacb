// Headers built in memory: their texts, labels and values checked as a
// file keeps them, before a record is made.
#include "api/header.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>

#include "api/detail/internal.h"
#include "harfile/build.h"
#include "harfile/headerrec.h"
#include "harfile/matrices.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"

namespace korvast::har {

namespace {

using detail::Quoted;
using detail::Trimmed;

constexpr std::size_t MaxNameChars = 4;
constexpr std::size_t MaxLabelChars = 12;  // set and element names
constexpr std::size_t MaxStringChars = 255;
constexpr std::size_t MaxDescChars = 70;

// Releases a header record under construction unless it was handed on.
struct RecGuard {
  THeadRec* H = nullptr;
  ~RecGuard() { FreeHead(H, ScratchErrMsg); }
};

// The name a built header is stored under: at most four characters and
// valid by the library's rule (which upper-cases it).
// Reserved: a name starting "XX" is taken (with the checks of any other).
THeadName CheckedName(std::string_view Name, std::string_view Where, bool Reserved = false) {
  if (RemoveBlanks(Name).size() > MaxNameChars)
    detail::Throw("Header name " + Quoted(Name) + " longer than 4 characters", Where);
  THeadName n(RemoveBlanks(Name));
  std::string err;
  if (Reserved && IsXXHeader(n.view())) {
    THeadName probe("AA" + NormHeadName(n.view()).substr(2));
    detail::Check(ValidHeaderName(probe, err), err, Where);
    return THeadName(NormHeadName(n.view()));
  }
  detail::Check(ValidHeaderName(n, err), err, Where);
  return n;
}

std::int32_t CheckedSize(std::size_t Size, std::string_view What, std::string_view Where) {
  if (Size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    detail::Throw(std::string(What) + " " + std::to_string(Size) + " too large", Where);
  return static_cast<std::int32_t>(Size);
}

void CheckLabel(std::string_view Label, std::string_view What, std::string_view Where) {
  if (Label.size() > MaxLabelChars)
    detail::Throw(std::string(What) + " " + Quoted(Label) + " longer than 12 characters", Where);
}

std::string CharText(unsigned char C) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string r = "0x";
  r += Hex[C >> 4];
  r += Hex[C & 15];
  return r;
}

// A description the file gives back as it is: at most 70 characters, each
// printable ASCII (the reader blanks any other).
void CheckDescription(std::string_view Name, std::string_view Desc, std::string_view Where) {
  if (Desc.size() > MaxDescChars)
    detail::Throw("Header " + Quoted(Name) + ": description of " + std::to_string(Desc.size()) +
                      " characters: max is 70",
                  Where);
  for (std::size_t i = 0; i < Desc.size(); ++i) {
    const auto c = static_cast<unsigned char>(Desc[i]);
    if (c < 32 || c > 126)
      detail::Throw("Header " + Quoted(Name) + ": description holds the character " + CharText(c) + " at " +
                        std::to_string(i + 1) + ", which a file cannot hold (only ' ' to '~')",
                    Where);
  }
}

// A set name the file gives back as it is: the reader keeps only letters,
// digits, '_' and '@'.
void CheckSetName(std::string_view Name, std::string_view Set, std::size_t Dim, std::string_view Where) {
  for (const char ch : Set) {
    const bool ok = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' ||
                    ch == '@';
    if (!ok)
      detail::Throw("Header " + Quoted(Name) + ": set name " + Quoted(Set) + " of dimension " + std::to_string(Dim) +
                        " holds the character " + CharText(static_cast<unsigned char>(ch)) +
                        ", which a set name cannot hold (only letters, digits, '_' and '@')",
                    Where);
  }
}

// No element name twice in one dimension (a name would find only the first).
void CheckDistinct(std::string_view Name, const std::vector<std::string>& Elements, std::size_t Dim,
                   std::string_view Where) {
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(Elements.size());
  for (std::size_t i = 0; i < Elements.size(); ++i) {
    const auto [it, fresh] = seen.emplace(Elements[i], i);
    if (!fresh)
      detail::Throw("Header " + Quoted(Name) + ": element name " + Quoted(Elements[i]) + " of dimension " +
                        std::to_string(Dim) + " appears twice, at positions " + std::to_string(it->second + 1) +
                        " and " + std::to_string(i + 1),
                    Where);
  }
}

// Refuses the first value that is not finite, by its indices (0-based, as
// Header::at takes them); Values start at position First of the array.
void CheckFinite(std::string_view Name, std::span<const float> Values, const std::vector<std::size_t>& Shape,
                 std::string_view Where, std::size_t First = 0) {
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (std::isfinite(Values[i])) continue;
    std::string at;
    std::size_t rest = First + i;
    for (std::size_t k = 0; k < Shape.size(); ++k) {
      if (k > 0) at += ',';
      at += std::to_string(rest % Shape[k]);
      rest /= Shape[k];
    }
    detail::Throw("Header " + Quoted(Name) + ": the value at (" + at + ") is " +
                      (std::isnan(Values[i]) ? "NaN" : Values[i] > 0 ? "+Inf" : "-Inf") +
                      ", which a file cannot hold (allow_nonfinite takes it)",
                  Where);
  }
}

// A string vector of the given texts (slots 1..n).
TPStrVec MakeVector(const std::vector<std::string>& Texts) {
  TPStrVec v = nullptr;
  std::string err;
  detail::Check(AllocPStrVec(v, static_cast<std::int32_t>(Texts.size()), err), err);
  for (std::size_t i = 0; i < Texts.size(); ++i) SetPStr(v[i + 1], Texts[i], err);
  return v;
}

// Completes a built header and checks it as WriteHarFile checks a header
// before writing (on a copy, which the check may change), then hands it to
// a new owning Header.
Header::State* Finish(RecGuard& G) {
  std::string err;
  detail::Check(CompleteHeaderRecord(G.H, err), err);
  THeadRec probe = *G.H;  // shares the values; only fields of its own change
  if (HeadKind(probe.HeadType) == THeadKind::RealLabelled) FillBlankSetNames(probe.OrgRE, probe.OrigDims);
  detail::Check(CheckHead(&probe, 100, err), err);
  auto* s = new Header::State;
  s->Rec = G.H;
  s->Owned = true;
  s->Built = true;
  G.H = nullptr;
  return s;
}

}  // namespace

namespace {

// The checks of Header::reals that come before its values (name, sizes,
// labels, description), in the order of its texts; Given, when not nil, is
// the number of values given, which must be the product of the sizes. The
// sizes in their slots, and the number of values.
std::size_t CheckRealsShape(const THeadName& N, std::string_view Description, const std::vector<std::size_t>& Shape,
                            const std::vector<Dim>& Dims, const std::size_t* Given, TInt7& Sizes,
                            std::string_view Where) {
  if (Shape.size() > 7) detail::Throw(std::to_string(Shape.size()) + " dimensions: max is 7", Where);
  Sizes.fill(1);
  std::size_t count = 1;
  bool overflow = false;
  for (std::size_t k = 1; k <= Shape.size(); ++k) {
    Sizes[DimSlot(k)] = CheckedSize(Shape[k - 1], "Size of dimension " + std::to_string(k), Where);
    overflow = overflow || (Shape[k - 1] != 0 && count > std::numeric_limits<std::size_t>::max() / Shape[k - 1]);
    count *= Shape[k - 1];
  }
  if (overflow || Mat7ElmCount(Sizes) > MaxRealElements)
    detail::Throw("Array size (" + DimsText(Sizes, static_cast<std::int32_t>(Shape.size())) +
                      ") too large: max is " + std::to_string(MaxRealElements) + " elements",
                  Where);
  if (Given != nullptr && *Given != count)
    detail::Throw(std::to_string(*Given) + " values for the " + std::to_string(count) + " elements of " +
                      DimsText(Sizes, static_cast<std::int32_t>(Shape.size())),
                  Where);
  if (!Dims.empty() && Dims.size() != Shape.size())
    detail::Throw(std::to_string(Dims.size()) + " sets for " + std::to_string(Shape.size()) + " dimensions", Where);
  for (std::size_t k = 0; k < Dims.size(); ++k) {
    CheckLabel(Dims[k].set, "Set name", Where);
    if (!Dims[k].elements.empty() && Dims[k].elements.size() != Shape[k])
      detail::Throw(std::to_string(Dims[k].elements.size()) + " element names for dimension " +
                        std::to_string(k + 1) + " of size " + std::to_string(Shape[k]),
                    Where);
    for (const std::string& e : Dims[k].elements) CheckLabel(e, "Element name", Where);
    CheckSetName(Trimmed(N.view()), Dims[k].set, k + 1, Where);
    CheckDistinct(Trimmed(N.view()), Dims[k].elements, k + 1, Where);
  }
  CheckDescription(Trimmed(N.view()), Description, Where);
  return count;
}

// A real array record of the checked sizes, its values (zero at first) put
// in place by Fill and then, when Refuse, checked for values that are not
// finite; its labels set. The state of a new owning Header.
template <class FillValues>
Header::State* MakeReals(const THeadName& N, std::string_view Description, const std::vector<std::size_t>& Shape,
                         const TInt7& Sizes, std::size_t Count, const std::vector<Dim>& Dims,
                         const BuildOptions& Options, FillValues&& Fill, bool Refuse, std::string_view Where) {
  RecGuard g;
  std::string err;
  detail::Check(CreateUnLabelledRE(g.H, N.view(), Description, static_cast<std::int32_t>(Shape.size()), Sizes, true,
                                   err),
                err);
  SetCoeffName(g.H, Options.coefficient);
  const std::span<float> values(Count > 0 ? Mat7Data(g.H->HeadMat) : nullptr, Count);
  Fill(values);
  if (Refuse && !Options.allow_nonfinite) CheckFinite(Trimmed(N.view()), values, Shape, Where);
  for (std::size_t k = 1; k <= Dims.size(); ++k) {
    const Dim& d = Dims[k - 1];
    if (d.set.empty() && d.elements.empty()) continue;
    SetDimSet(g.H, static_cast<std::int32_t>(k), d.set, d.elements.empty() ? nullptr : MakeVector(d.elements));
  }
  return Finish(g);
}

}  // namespace

Header Header::reals(std::string_view name, std::string_view description, std::vector<std::size_t> shape,
                     std::span<const float> values, const std::vector<Dim>& dims, const BuildOptions& options) {
  constexpr std::string_view Where = "Header::reals";
  detail::EnsureModules();
  const THeadName n = CheckedName(name, Where, options.reserved_name);
  TInt7 sizes;
  const std::size_t given = values.size();
  const std::size_t count = CheckRealsShape(n, description, shape, dims, &given, sizes, Where);
  CheckLabel(options.coefficient, "Coefficient name", Where);
  // Non-finite values are refused before the array is made.
  if (!options.allow_nonfinite) CheckFinite(Trimmed(n.view()), values, shape, Where);
  auto copy = [&](std::span<float> to) {
    if (count > 0) std::memcpy(to.data(), values.data(), count * sizeof(float));
  };
  return Header(
      std::unique_ptr<State>(MakeReals(n, description, shape, sizes, count, dims, options, copy, false, Where)));
}

Header Header::reals_in_place(std::string_view name, std::string_view description, std::vector<std::size_t> shape,
                              const std::function<void(std::span<float>)>& fill, const std::vector<Dim>& dims,
                              const BuildOptions& options) {
  constexpr std::string_view Where = "Header::reals";
  detail::EnsureModules();
  const THeadName n = CheckedName(name, Where, options.reserved_name);
  TInt7 sizes;
  const std::size_t count = CheckRealsShape(n, description, shape, dims, nullptr, sizes, Where);
  CheckLabel(options.coefficient, "Coefficient name", Where);
  return Header(
      std::unique_ptr<State>(MakeReals(n, description, shape, sizes, count, dims, options, fill, true, Where)));
}

namespace detail {

Header::State* RealsShell(std::string_view Name, std::string_view Description, const std::vector<std::size_t>& Shape,
                          const std::vector<Dim>& Dims, const BuildOptions& Options, std::string_view Where) {
  EnsureModules();
  const THeadName n = CheckedName(Name, Where, Options.reserved_name);
  TInt7 sizes;
  CheckRealsShape(n, Description, Shape, Dims, nullptr, sizes, Where);
  CheckLabel(Options.coefficient, "Coefficient name", Where);
  RecGuard g;
  std::string err;
  Check(CreateUnLabelledRE(g.H, n.view(), Description, static_cast<std::int32_t>(Shape.size()), sizes, false, err),
        err);
  SetCoeffName(g.H, Options.coefficient);
  for (std::size_t k = 1; k <= Dims.size(); ++k) {
    const Dim& d = Dims[k - 1];
    if (d.set.empty() && d.elements.empty()) continue;
    SetDimSet(g.H, static_cast<std::int32_t>(k), d.set, d.elements.empty() ? nullptr : MakeVector(d.elements));
  }
  Check(CompleteHeaderRecord(g.H, err), err);
  auto* s = new Header::State;
  s->Rec = g.H;
  s->Owned = true;
  s->Built = true;
  g.H = nullptr;
  return s;
}

void CheckFiniteFrom(std::string_view Name, std::span<const float> Values, std::size_t First,
                     const std::vector<std::size_t>& Shape, std::string_view Where) {
  CheckFinite(Name, Values, Shape, Where, First);
}

}  // namespace detail

Header Header::integers(std::string_view name, std::string_view description, std::size_t rows, std::size_t cols,
                        std::span<const std::int32_t> values, const BuildOptions& options) {
  constexpr std::string_view Where = "Header::integers";
  detail::EnsureModules();
  const THeadName n = CheckedName(name, Where, options.reserved_name);
  const std::int32_t r = CheckedSize(rows, "Rows", Where);
  const std::int32_t c = CheckedSize(cols, "Columns", Where);
  if (std::int64_t{r} * c > MaxRealElements)
    detail::Throw("Array size (" + std::to_string(r) + "*" + std::to_string(c) + ") too large: max is " +
                      std::to_string(MaxRealElements) + " elements",
                  Where);
  if (values.size() != rows * cols)
    detail::Throw(std::to_string(values.size()) + " values for the " + std::to_string(rows * cols) + " elements of " +
                      std::to_string(r) + "*" + std::to_string(c),
                  Where);
  CheckDescription(Trimmed(n.view()), description, Where);
  RecGuard g;
  std::string err;
  detail::Check(Create2I(g.H, n.view(), description, r, c, err), err);
  for (std::int64_t j = 1; j <= c; ++j)
    for (std::int64_t i = 1; i <= r; ++i) g.H->HeadIntArr[i][j] = values[static_cast<std::size_t>(i - 1 + r * (j - 1))];
  return Header(std::unique_ptr<State>(Finish(g)));
}

Header Header::strings(std::string_view name, std::string_view description, std::span<const std::string> values,
                       std::size_t length, const BuildOptions& options) {
  constexpr std::string_view Where = "Header::strings";
  detail::EnsureModules();
  const THeadName n = CheckedName(name, Where, options.reserved_name);
  const std::int32_t count = CheckedSize(values.size(), "Number of strings", Where);
  std::size_t longest = 1;
  for (const std::string& v : values) {
    if (v.size() > MaxStringChars)
      detail::Throw("String of " + std::to_string(v.size()) + " characters: max is 255", Where);
    longest = std::max(longest, v.size());
  }
  if (length == 0) length = longest;
  if (length < longest)
    detail::Throw("String of " + std::to_string(longest) + " characters longer than the length " +
                      std::to_string(length),
                  Where);
  const std::int32_t len = CheckedSize(length, "String length", Where);
  CheckDescription(Trimmed(n.view()), description, Where);
  RecGuard g;
  std::string err;
  TPStrVec v = MakeVector(std::vector<std::string>(values.begin(), values.end()));
  detail::Check(Create1C(g.H, n.view(), description, v, count, len, err), err);  // takes v, also on failure
  return Header(std::unique_ptr<State>(Finish(g)));
}

Header Header::history(std::span<const std::string> lines, std::string_view description) {
  for (const std::string& l : lines)
    if (l.size() > 60)
      detail::Throw("History line of " + std::to_string(l.size()) + " characters: max is 60", "Header::history");
  BuildOptions reserved;
  reserved.reserved_name = true;
  return strings("XXHS", description, lines, 60, reserved);
}

}  // namespace korvast::har
