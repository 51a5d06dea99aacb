// Headers built in memory: their texts, labels and values checked as a
// file keeps them, before a record is made.
#include "api/header.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
THeadName CheckedName(std::string_view Name, std::string_view Where) {
  if (RemoveBlanks(Name).size() > MaxNameChars)
    detail::Throw("Header name " + Quoted(Name) + " longer than 4 characters", Where);
  THeadName n(RemoveBlanks(Name));
  std::string err;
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
// Header::at takes them).
void CheckFinite(std::string_view Name, std::span<const float> Values, const std::vector<std::size_t>& Shape,
                 std::string_view Where) {
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (std::isfinite(Values[i])) continue;
    std::string at;
    std::size_t rest = i;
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

Header Header::reals(std::string_view name, std::string_view description, std::vector<std::size_t> shape,
                     std::span<const float> values, const std::vector<Dim>& dims, const BuildOptions& options) {
  constexpr std::string_view Where = "Header::reals";
  detail::EnsureModules();
  const THeadName n = CheckedName(name, Where);
  if (shape.size() > 7) detail::Throw(std::to_string(shape.size()) + " dimensions: max is 7", Where);
  TInt7 sizes;
  sizes.fill(1);
  std::size_t count = 1;
  bool overflow = false;
  for (std::size_t k = 1; k <= shape.size(); ++k) {
    sizes[DimSlot(k)] = CheckedSize(shape[k - 1], "Size of dimension " + std::to_string(k), Where);
    overflow = overflow || (shape[k - 1] != 0 && count > std::numeric_limits<std::size_t>::max() / shape[k - 1]);
    count *= shape[k - 1];
  }
  if (overflow || Mat7ElmCount(sizes) > MaxRealElements)
    detail::Throw("Array size (" + DimsText(sizes, static_cast<std::int32_t>(shape.size())) +
                      ") too large: max is " + std::to_string(MaxRealElements) + " elements",
                  Where);
  if (values.size() != count)
    detail::Throw(std::to_string(values.size()) + " values for the " + std::to_string(count) + " elements of " +
                      DimsText(sizes, static_cast<std::int32_t>(shape.size())),
                  Where);
  if (!dims.empty() && dims.size() != shape.size())
    detail::Throw(std::to_string(dims.size()) + " sets for " + std::to_string(shape.size()) + " dimensions", Where);
  for (std::size_t k = 0; k < dims.size(); ++k) {
    CheckLabel(dims[k].set, "Set name", Where);
    if (!dims[k].elements.empty() && dims[k].elements.size() != shape[k])
      detail::Throw(std::to_string(dims[k].elements.size()) + " element names for dimension " +
                        std::to_string(k + 1) + " of size " + std::to_string(shape[k]),
                    Where);
    for (const std::string& e : dims[k].elements) CheckLabel(e, "Element name", Where);
    CheckSetName(Trimmed(n.view()), dims[k].set, k + 1, Where);
    CheckDistinct(Trimmed(n.view()), dims[k].elements, k + 1, Where);
  }
  CheckDescription(Trimmed(n.view()), description, Where);
  if (!options.allow_nonfinite) CheckFinite(Trimmed(n.view()), values, shape, Where);

  RecGuard g;
  std::string err;
  detail::Check(CreateUnLabelledRE(g.H, n.view(), description, static_cast<std::int32_t>(shape.size()), sizes, true,
                                   err),
                err);
  if (count > 0) std::memcpy(Mat7Data(g.H->HeadMat), values.data(), count * sizeof(float));
  for (std::size_t k = 1; k <= dims.size(); ++k) {
    const Dim& d = dims[k - 1];
    if (d.set.empty() && d.elements.empty()) continue;
    SetDimSet(g.H, static_cast<std::int32_t>(k), d.set, d.elements.empty() ? nullptr : MakeVector(d.elements));
  }
  return Header(std::unique_ptr<State>(Finish(g)));
}

Header Header::integers(std::string_view name, std::string_view description, std::size_t rows, std::size_t cols,
                        std::span<const std::int32_t> values) {
  constexpr std::string_view Where = "Header::integers";
  detail::EnsureModules();
  const THeadName n = CheckedName(name, Where);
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
                       std::size_t length) {
  constexpr std::string_view Where = "Header::strings";
  detail::EnsureModules();
  const THeadName n = CheckedName(name, Where);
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

}  // namespace korvast::har
