// The summary lines of file objects.
#include "tools/lib/summary.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace korvast::har {

namespace {

// Removes blanks only, not tabs or other white space; a text of nothing but blanks becomes empty.
std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string Sci(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9e", v);
  return buf;
}

// This looks at the type held now, FromMatrix at the original one. Both can be true of one header,
// and then its type and sizes are shown as a matrix although its data are real-array data.
bool IsRealArray(const THeadRec& h) { return IsRealKind(HeadKind(h.HeadType)); }
bool FromMatrix(const THeadRec& h) { return HeadKind(h.OrigType) == THeadKind::RealMatrix; }

std::string ShownType(const THeadRec& h) {
  if (!IsRealArray(h)) return h.HeadType.str();
  if (FromMatrix(h)) return "2R";
  return h.OrgRE.stknow ? "RE" : "RL";
}

void RealLines(const THeadRec& h, std::string& out) {
  const float* v = Mat7Data(h.HeadMat);
  // Absent data count as zero elements, so the R and B lines are still written, with a count and
  // sum of 0.
  const std::int64_t n = v != nullptr ? Mat7ElmCount(h.HeadMat.Dims) : 0;
  std::int64_t nonZero = 0;
  std::int64_t nonFinite = 0;
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    const float x = v[i];
    if (!std::isfinite(x)) {
      ++nonFinite;
      // An infinity is counted as non-zero but kept out of the sum, which it would swamp; a NaN is
      // in neither. The values 0, 2.5, infinity and NaN give a count of 2, a sum of 2.5 and 2
      // non-finite values.
      if (!std::isnan(x)) ++nonZero;
      continue;
    }
    if (x != 0.0f) ++nonZero;
    sum += static_cast<double>(x);
  }
  out += "R " + std::to_string(nonZero) + " " + Sci(sum) + "\n";
  out += "B " + std::to_string(h.HeadMat.NBadReals + nonFinite) + "\n";
}

void LabelLines(const THeadRec& h, std::string& out) {
  const TOrgREData& o = h.OrgRE;
  // The clamp only bounds the loop over the sets; the line prints acdim as held. An acdim of 9 is
  // shown as 9, followed by seven sets.
  const std::int32_t acdim = o.acdim < 0 ? 0 : o.acdim > 7 ? 7 : o.acdim;
  if (ShownType(h) == "RE") {
    out += "L " + TrimRight(o.CoeffName.view()) + " " + (o.stknow ? "1" : "0") + " " + std::to_string(o.acdim);
    for (std::int32_t d = 1; d <= acdim; ++d) {
      const auto k = static_cast<std::size_t>(d);
      out += ' ';
      out += TrimRight(o.StName[k].view()) + ":" + std::string(1, o.RDelst[k]) + ":" + std::to_string(o.elno[k]);
    }
    out += "\n";
  }
  for (std::int32_t d = 1; d <= 7; ++d) {
    const TPStrVec names = h.SetElements[static_cast<std::size_t>(DimSlot(d))];
    // A dimension without names gets no E line, while one with an empty list would get a line with
    // no names after its number.
    if (names == nullptr) continue;
    out += "E " + std::to_string(d) + " ";
    for (std::int32_t i = 1; i <= PStrVecHigh(names); ++i) {
      if (i > 1) out += ",";
      out += TrimRight(PStrVecAt(names, i));
    }
    out += "\n";
  }
}

}  // namespace

std::string HeadSummary(const THeadRec* H) {
  if (H == nullptr) return "H <nil>\n";
  const THeadRec& h = *H;
  std::string out = "H ";
  for (char c : h.HeadName.view()) out += c == ' ' ? '_' : c;
  out += ' ';
  out += ShownType(h) + " " + h.Storage.str() + "\n";
  out += "D";
  const THeadKind kind = HeadKind(h.HeadType);
  switch (kind) {
    case THeadKind::Strings:
      out += ' ';
      out += std::to_string(h.NStrings) + " " + std::to_string(h.LenString);
      break;
    case THeadKind::RealLabelled:
    case THeadKind::RealPlain:
      // A real array that came from a matrix leaves this case by the fallthrough below and shows
      // rows and columns, in step with the "2R" of ShownType.
      if (!FromMatrix(h)) {
        for (std::size_t k = 1; k <= 7; ++k) {
          out += ' ';
          out += std::to_string(h.OrigDims[DimSlot(k)]);
        }
        break;
      }
      [[fallthrough]];
    case THeadKind::Integers:
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      out += ' ';
      out += std::to_string(h.NRows) + " " + std::to_string(h.NCols);
      break;
  }
  out += "\n";
  out += "T " + TrimRight(h.HeadDesc.view()) + "\n";
  switch (kind) {
    case THeadKind::Strings:
      for (std::int32_t i = 1; i <= h.NStrings; ++i)
        out += "S " + std::to_string(i) + " |" + TrimRight(PStrVecAt(h.HeadStrings, i)) + "|\n";
      break;
    case THeadKind::Integers: {
      std::int64_t nonZero = 0;
      // Summed in 64 bits because two elements of 2000000000 already exceed the 32-bit range.
      std::int64_t sum = 0;
      if (h.HeadIntArr != nullptr) {
        // Rows and columns are both indexed from 1.
        for (std::int32_t r = 1; r <= h.NRows; ++r)
          for (std::int32_t c = 1; c <= h.NCols; ++c) {
            const std::int32_t x = h.HeadIntArr[r][c];
            nonZero += x != 0;
            sum += x;
          }
      }
      out += "I " + std::to_string(nonZero) + " " + std::to_string(sum) + "\n";
      break;
    }
    case THeadKind::RealLabelled:
    case THeadKind::RealPlain:
      LabelLines(h, out);
      RealLines(h, out);
      break;
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      break;
  }
  return out;
}

std::string HarFileSummary(const THarFile* HF) {
  if (HF == nullptr) return "<nil>\n";
  std::string out = "flavour " + std::to_string(HF->Flavour) + "\n";
  // The order is fixed here, so the output doesn't depend on where these headers stood in the
  // file. Nil ones are skipped before the call, since HeadSummary would print a line for them.
  for (const THeadRec* h : {HF->XXCDHead, HF->XXCRHead, HF->XXHSHead, HF->XXFFHead})
    if (h != nullptr) out += HeadSummary(h);
  for (const THeadRec* h : HeaderSlots(*HF))
    if (h != nullptr) out += HeadSummary(h);
  return out;
}

}  // namespace korvast::har
