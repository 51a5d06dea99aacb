// The reports of the test driver's inspection phase.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>


#include "harfile/harfile.h"
#include "harfile/headerrec.h"
#include "tools/lib/driver.h"
#include "tools/lib/driver_detail.h"
#include "tools/lib/openhar.h"

namespace korvast::har {

namespace driver_detail {

namespace {

// printf into a std::string of whatever length the value needs. MinGW-w64
// calls the C99 printf it is built with gnu_printf (its "printf" is the
// system's older one).
#ifdef __MINGW_PRINTF_FORMAT
#define HAR_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define HAR_PRINTF_FORMAT printf
#endif
__attribute__((format(HAR_PRINTF_FORMAT, 1, 2))) std::string Printf(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  va_list Copy;
  va_copy(Copy, Args);
  int N = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string S(N > 0 ? static_cast<std::size_t>(N) : 0, '\0');
  if (N > 0) std::vsnprintf(S.data(), S.size() + 1, Fmt, Args);
  va_end(Args);
  return S;
}

// Appends S with leading blanks up to Width characters; a longer text is
// kept whole.
void AppendRightAligned(std::string& Out, std::string_view S, std::size_t Width) {
  if (S.size() < Width) Out.append(Width - S.size(), ' ');
  Out.append(S);
}

// Checks, before a report reads values, that header H ("RE") holds an array
// whose first NWalk file dimensions can be walked with index 1 in every other
// dimension. The driver relies on this instead of trusting the file.
bool CheckWalkable(const THeadRec* H, std::string_view Name, int NWalk, std::string& ErrMsg) {
  const std::string Q = Quoted(Name);
  if (HeadKind(H->HeadType) != THeadKind::RealLabelled)
    return FailText(ErrMsg, "Header " + Q + " is not a real array: its data type is " + Quoted(H->HeadType.view()));
  for (int s = 1; s <= 7; ++s)
    if (H->OrigDims[s] < 0) return FailText(ErrMsg, "Header " + Q + " has a negative size");
  // File dimension k lives in slot 8-k: the walked ones are slots 8-NWalk..7.
  for (int s = 1; s <= 7 - NWalk; ++s) {
    if (H->OrigDims[s] < 1)
      return FailText(ErrMsg, "Header " + Q + " has size 0 in dimension " + std::to_string(DimSlot(s)) +
                                  ", which the report reads at index 1");
  }
  bool AnyValueRead = true;  // false when a walked dimension is empty
  for (int s = DimSlot(NWalk); s <= 7; ++s) AnyValueRead = AnyValueRead && H->OrigDims[s] > 0;
  if (!AnyValueRead) return true;
  if (Mat7Data(H->HeadMat) == nullptr) return FailText(ErrMsg, "Header " + Q + " holds no values");
  for (int s = 1; s <= 7; ++s)
    if (H->HeadMat.Dims[s] != H->OrigDims[s])
      return FailText(ErrMsg, "Header " + Q + " holds values whose sizes differ from its dimensions");
  return true;
}

void DimensionReport(THarTest& T, const THeadRec* H) {
  WriteConsoleLine(T.Out, "Dimensions: " + H->DimTextShort.str());
  WriteConsoleLine(T.Out, "Data Type: " + H->HeadType.str());
  WriteConsoleLine(T.Out, "No of dims: " + std::to_string(H->OrigNDim));
  std::string Line = "OrigDims: ";
  for (int s = 1; s <= 7; ++s) Line += std::to_string(H->OrigDims[s]) + "  ";
  WriteConsoleLine(T.Out, Line);
}

}  // namespace

std::string Quoted(std::string_view S) {
  std::string Q(1, '"');  // built by appending: g++ 12 at -O3 warns wrongly on "lit" + string&&
  Q.append(S);
  Q.push_back('"');
  return Q;
}

bool FailText(std::string& ErrMsg, std::string Text) {
  ErrMsg = std::move(Text);
  return false;
}

// "CSTL": each row of the first two dimensions, values divided by 100.
bool ReportMatrix(THarTest& T) {
  const THeadRec* H = T.Current;
  if (!CheckWalkable(H, T.Wanted.view(), 2, T.ErrMsg)) return false;
  DimensionReport(T, H);
  WriteConsoleLine(T.Out, "Matrix contents (div 100) are:");
  const std::int32_t NRowsM = H->OrigDims[7], NColsM = H->OrigDims[6];
  const TPStrVec Names = H->SetElements[7];
  const float* Data = Mat7Data(H->HeadMat);
  // Element (r, c) is at (r-1) + (c-1)*NRowsM: the other dimensions are read
  // at index 1, which adds nothing.
  const std::int64_t ColStride = NRowsM;
  std::string Line;  // reused: its capacity stays from row to row
  for (std::int32_t r = 1; r <= NRowsM; ++r) {
    Line.clear();
    if (Names != nullptr) {
      AppendRightAligned(Line, PStrVecAt(Names, r), 12);
      Line.append("  ");
    }
    const float* Row = Data + (r - 1);
    for (std::int32_t c = 0; c < NColsM; ++c) AppendMatrixCell(Line, Row[c * ColStride]);
    WriteConsoleLine(T.Out, Line);
  }
  return true;
}

// "ASEC": its counts and every string.
void ReportStrings(THarTest& T) {
  const THeadRec* H = T.Current;
  WriteConsoleLine(T.Out, "Data Type: " + H->HeadType.str());
  WriteConsoleLine(T.Out, std::to_string(H->NStrings) + " strings length " + std::to_string(H->LenString));
  WriteConsoleLine(T.Out, "Strings are:");
  for (std::int32_t i = 1; i <= H->NStrings; ++i)
    WriteConsoleLine(T.Out, Printf("%3d", i) + " " + PStrVecAt(H->HeadStrings, i));
}

// "1MAR": the total of its first four dimensions, first dimension outermost,
// each addition rounded to a 64-bit real.
bool ReportTotal(THarTest& T) {
  const THeadRec* H = T.Current;
  if (!CheckWalkable(H, T.Wanted.view(), 4, T.ErrMsg)) return false;
  DimensionReport(T, H);
  const TInt7& D = H->OrigDims;
  const double Total = TotalFirstDimOutermost(Mat7Data(H->HeadMat), D[7], D[6], D[5], D[4]);
  WriteConsoleLine(T.Out, "Matrix total: " + Printf("%.6f", Total));
  return true;
}

}  // namespace driver_detail

using namespace driver_detail;

void AppendMatrixCell(std::string& Line, float Value) {
  // The cell is Value/100 in extended precision printed as "%8.1Lf": ten
  // times it rounded to a whole number, ties to even. For a finite Value =
  // M * 2^E (M the 24-bit significand), |Value|/10 is an exact fraction
  // M / (10 * 2^-E) or M * 2^E / 10, and its distance from a half is at least
  // 1/20 of its unit, far more than the rounding of Value/100 to 64 bits can
  // move it: so rounding |Value|/10 in integers gives printf's digits. The
  // exception is a value exactly halfway (|Value| a whole number ending in
  // 5), where the direction of that rounding decides: printf itself prints
  // those, and infinities, NaNs and values from 2^63 up.
  std::uint32_t Bits;
  std::memcpy(&Bits, &Value, 4);
  const bool Negative = (Bits >> 31) != 0;
  const int BiasedExp = static_cast<int>((Bits >> 23) & 0xFFu);
  const std::uint64_t M = BiasedExp == 0 ? (Bits & 0x7FFFFFu) : ((Bits & 0x7FFFFFu) | 0x800000u);
  const int E = (BiasedExp == 0 ? 1 : BiasedExp) - 150;  // |Value| = M * 2^E
  std::uint64_t Q = 0;  // |Value|/10 rounded
  bool Exact = BiasedExp != 0xFF && E <= 39;
  if (Exact && E >= 0) {
    const std::uint64_t X = M << E;
    const std::uint64_t R = X % 10;
    Q = X / 10 + (R > 5 ? 1 : 0);
    Exact = R != 5;
  } else if (Exact && E >= -59) {
    const std::uint64_t D = std::uint64_t{10} << -E;
    const std::uint64_t R = M % D;
    Q = M / D + (2 * R > D ? 1 : 0);
    Exact = 2 * R != D;
  }  // else |Value| < 2^-36: |Value|/10 rounds to 0
  if (!Exact) {
    char Buf[64];
    const int N = std::snprintf(Buf, sizeof Buf, "%.1Lf", static_cast<long double>(Value) / 100.0L);
    if (N < 0) return;
    if (static_cast<std::size_t>(N) >= sizeof Buf) {  // a huge value, printed whole
      AppendRightAligned(Line, Printf("%.1Lf", static_cast<long double>(Value) / 100.0L), 8);
      return;
    }
    AppendRightAligned(Line, std::string_view(Buf, static_cast<std::size_t>(N)), 8);
    return;
  }
  char Buf[24];
  char* const End = Buf + sizeof Buf;
  char* P = End;
  *--P = static_cast<char>('0' + Q % 10);
  *--P = '.';
  Q /= 10;
  do {
    *--P = static_cast<char>('0' + Q % 10);
    Q /= 10;
  } while (Q != 0);
  if (Negative) *--P = '-';  // "-0.0" too, as printf writes it
  AppendRightAligned(Line, std::string_view(P, static_cast<std::size_t>(End - P)), 8);
}

}  // namespace korvast::har
