#include "tools/lib/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <ostream>
#include <utility>

#include "harfile/build.h"
#include "harfile/headerrec.h"
#include "harfile/history.h"
#include "harfile/matrices.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"
#include "tools/lib/openhar.h"

namespace korvast::har {

namespace {

// printf into a std::string of whatever length the value needs.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* Fmt, ...) {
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

// Leading blanks up to Width characters; a longer text is kept whole.
std::string RightAlign(std::string_view S, std::size_t Width) {
  std::string R;
  if (S.size() < Width) R.assign(Width - S.size(), ' ');
  R.append(S);
  return R;
}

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
      return FailText(ErrMsg, "Header " + Q + " has size 0 in dimension " + std::to_string(8 - s) +
                                  ", which the report reads at index 1");
  }
  bool AnyValueRead = true;  // false when a walked dimension is empty
  for (int s = 8 - NWalk; s <= 7; ++s) AnyValueRead = AnyValueRead && H->OrigDims[s] > 0;
  if (!AnyValueRead) return true;
  if (Mat7Data(H->HeadMat) == nullptr) return FailText(ErrMsg, "Header " + Q + " holds no values");
  for (int s = 1; s <= 7; ++s)
    if (H->HeadMat.Dims[s] != H->OrigDims[s])
      return FailText(ErrMsg, "Header " + Q + " holds values whose sizes differ from its dimensions");
  return true;
}

// Offset in file order of the element at 1-based file indices I[0..N-1]
// (index 1 in every further dimension), for sizes in header order.
std::int64_t FileOffset(const TInt7& Dims, std::initializer_list<std::int32_t> I) {
  std::int64_t Off = 0, Stride = 1;
  int k = 1;
  for (std::int32_t Ix : I) {
    Off += static_cast<std::int64_t>(Ix - 1) * Stride;
    Stride *= Dims[8 - k];
    ++k;
  }
  return Off;
}

void DimensionReport(THarTest& T, const THeadRec* H) {
  WriteConsoleLine(T.Out, "Dimensions: " + H->DimTextShort.str());
  WriteConsoleLine(T.Out, "Data Type: " + H->HeadType.str());
  WriteConsoleLine(T.Out, "No of dims: " + std::to_string(H->OrigNDim));
  std::string Line = "OrigDims: ";
  for (int s = 1; s <= 7; ++s) Line += std::to_string(H->OrigDims[s]) + "  ";
  WriteConsoleLine(T.Out, Line);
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
  for (std::int32_t r = 1; r <= NRowsM; ++r) {
    std::string Line;
    if (Names != nullptr) Line = RightAlign(PStrVecAt(Names, r), 12) + "  ";
    for (std::int32_t c = 1; c <= NColsM; ++c) {
      const long double V = static_cast<long double>(Data[FileOffset(H->OrigDims, {r, c})]) / 100.0L;
      Line += Printf("%8.1Lf", V);
    }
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
  const float* Data = Mat7Data(H->HeadMat);
  double Total = 0.0;
  for (std::int32_t a = 1; a <= D[7]; ++a)
    for (std::int32_t b = 1; b <= D[6]; ++b)
      for (std::int32_t c = 1; c <= D[5]; ++c)
        for (std::int32_t d = 1; d <= D[4]; ++d) Total += static_cast<double>(Data[FileOffset(D, {a, b, c, d})]);
  WriteConsoleLine(T.Out, "Matrix total: " + Printf("%.6f", Total));
  return true;
}

// A string vector holding Items at indices 1..n.
bool MakeNames(TPStrVec& V, std::initializer_list<const char*> Items, std::string& ErrMsg) {
  if (!AllocPStrVec(V, static_cast<std::int32_t>(Items.size()), ErrMsg)) return false;
  std::int32_t i = 0;
  for (const char* S : Items) SetPStr(V[++i], S, ErrMsg);
  return true;
}

// Completes the header under construction and hands it to the output file.
bool CompleteAndAdd(THarTest& T) {
  return CompleteHeaderRecord(T.Building, T.ErrMsg) && AddHeaderNil(T.OutFile, T.Building, T.ErrMsg);
}

bool BuildStrings(THarTest& T) {
  TPStrVec V = nullptr;
  if (!MakeNames(V, {"delicious on bread", "my favourite spread"}, T.ErrMsg)) return false;
  const bool Ok = Create1C(T.Building, "ETA", "Peanut Butter", V, 2, 70, T.ErrMsg);
  if (V != nullptr) FreePStrVec(V, 2, ScratchErrMsg);  // not taken over after a failure
  return Ok && AddHeaderNil(T.OutFile, T.Building, T.ErrMsg);
}

bool MoveHeader(THarTest& T) {
  const std::int32_t Slot = T.CurrentSlot;
  if (T.OutFile->NHeaders >= MaxHeaders)
    return FailText(T.ErrMsg, TooManyHeadersText());
  T.OutFile->NHeaders += 1;
  T.OutFile->Headers[T.OutFile->NHeaders] = T.InFile->Headers[Slot];
  T.InFile->Headers[Slot] = nullptr;
  return true;
}

bool BuildIntegers(THarTest& T) {
  if (!Create2I(T.Building, "M6", "Numbers from 1 to 5", 5, 1, T.ErrMsg)) return false;
  for (std::int32_t r = 1; r <= 5; ++r) T.Building->HeadIntArr[r][1] = r;
  return CompleteAndAdd(T);
}

bool BuildRandom(THarTest& T) {
  const TInt7 Dims{0, 1, 1, 1, 1, 1, 4, 3};
  if (!CreateUnLabelledRE(T.Building, "RN20", "matrix of random numbers", 2, Dims, true, T.ErrMsg)) return false;
  float* Data = Mat7Data(T.Building->HeadMat);
  for (std::int32_t j = 1; j <= 4; ++j)
    for (std::int32_t i = 1; i <= 3; ++i) Data[FileOffset(Dims, {i, j})] = NextRandom(T.Seed);
  return CompleteAndAdd(T);
}

bool BuildLabelled(THarTest& T) {
  const TInt7 Dims{0, 1, 1, 1, 100, 5, 4, 3};
  if (!CreateUnLabelledRE(T.Building, "IM4D", "example of a 4-D array", 4, Dims, true, T.ErrMsg)) return false;
  float* Data = Mat7Data(T.Building->HeadMat);
  for (std::int32_t a = 1; a <= 3; ++a)
    for (std::int32_t b = 1; b <= 4; ++b)
      for (std::int32_t c = 1; c <= 5; ++c)
        for (std::int32_t d = 1; d <= 100; ++d) {
          const long double V = static_cast<long double>(10 * a + b) + static_cast<long double>(c) / 10.0L +
                                static_cast<long double>(d) / 1000.0L;
          Data[FileOffset(Dims, {a, b, c, d})] = static_cast<float>(V);
        }
  SetCoeffName(T.Building, "NewCoeffName");
  TPStrVec V = nullptr;
  if (!MakeNames(V, {"Wendlebar", "Kortes", "Ashmarken"}, T.ErrMsg)) return false;
  SetDimSet(T.Building, 1, "SET3", V);
  V = nullptr;
  if (!MakeNames(V, {"Tolm", "Vesk", "Harnet", "Dusko"}, T.ErrMsg)) return false;
  SetDimSet(T.Building, 2, "SET4", V);
  V = nullptr;
  if (!MakeNames(V, {"Pim", "Lurca", "Tansy", "Corbel", "Wexle"}, T.ErrMsg)) return false;
  SetDimSet(T.Building, 3, "SET5", V);
  SetDimSet(T.Building, 4, "TheFanClub", nullptr);
  return CompleteAndAdd(T);
}

bool BuildEmpty(THarTest& T) {
  const TInt7 Dims{0, 1, 1, 1, 1, 1, 0, 4};
  if (!CreateUnLabelledRE(T.Building, "ODD1", "example of a 4*0 matrix", 2, Dims, true, T.ErrMsg)) return false;
  // Element (i, j) := i + j over both dimensions: the second has size 0, so
  // the loop covers no element.
  float* Data = Mat7Data(T.Building->HeadMat);
  for (std::int32_t j = 1; j <= Dims[6]; ++j)
    for (std::int32_t i = 1; i <= Dims[7]; ++i) Data[FileOffset(Dims, {i, j})] = static_cast<float>(i + j);
  SetCoeffName(T.Building, "StrangeCoeff");
  TPStrVec V = nullptr;
  if (!MakeNames(V, {"Tolm", "Vesk", "Harnet", "Dusko"}, T.ErrMsg)) return false;
  SetDimSet(T.Building, 1, "SET4", V);
  SetDimSet(T.Building, 2, "NULLSET", nullptr);
  return CompleteAndAdd(T);
}

}  // namespace

std::string DriverDateText() {
  if (const char* Hook = std::getenv(DateHookVar)) return Hook;
  std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  char Buf[64];
  std::size_t N = std::strftime(Buf, sizeof Buf, "%d/%m/%Y %H:%M:%S", &Local);
  return std::string(Buf, N);
}

float NextRandom(std::uint32_t& Seed) {
  Seed = Seed * 134775813u + 1u;  // unsigned arithmetic wraps modulo 2^32
  return static_cast<float>(static_cast<double>(Seed) / 4294967296.0);
}

bool LocateHeader(THarTest& T, THarFile* HF, std::string_view Name) {
  T.Wanted = Name;
  const std::int32_t Slot = FindHeader(HF, T.Wanted.view());
  if (Slot == 0) return FailText(T.ErrMsg, "Cannot locate header: " + Quoted(T.Wanted.view()));
  WriteConsoleLine(T.Out, "Located header: " + Quoted(T.Wanted.view()));
  T.Current = HF->Headers[Slot];
  T.CurrentSlot = Slot;
  return true;
}

bool InspectPhase(THarTest& T) {
  return OpenHarFile(T.InFile, T.InputName, T.Out, T.ErrMsg) && InspectHeaders(T);
}

bool InspectHeaders(THarTest& T) {
  if (!LocateHeader(T, T.InFile, "CSTL") || !ReportMatrix(T)) return false;
  if (!LocateHeader(T, T.InFile, "ASEC")) return false;
  ReportStrings(T);
  return LocateHeader(T, T.InFile, "1MAR") && ReportTotal(T);
}

bool BuildPhase(THarTest& T) {
  if (!NewHarFile(T.OutFile, DriverProgName, DriverDateText(), false, false, T.ErrMsg)) return false;
  if (!BuildStrings(T)) return false;
  if (!LocateHeader(T, T.InFile, "ASEC") || !CloneHeader(T.Current, T.Building, T.ErrMsg) ||
      !AddHeaderNil(T.OutFile, T.Building, T.ErrMsg))
    return false;
  if (!LocateHeader(T, T.InFile, "P018") || !MoveHeader(T)) return false;
  T.Current = nullptr;  // the record now belongs to the output file object
  if (!BuildIntegers(T) || !BuildRandom(T) || !BuildLabelled(T) || !BuildEmpty(T)) return false;
  if (!CompleteHarFile(T.OutFile, false, T.ErrMsg)) return false;
  if (!WriteHarFile("Output.har", DriverProgName, DriverDateText(), T.OutFile, T.ErrMsg)) return false;
  WriteConsoleLine(T.Out, "Created file: Output.har");
  if (!WriteHarFile("copy.har", DriverProgName, DriverDateText(), T.InFile, T.ErrMsg)) return false;
  WriteConsoleLine(T.Out, "Created file: Copy.har");
  return FreeHarData(T.InFile, T.ErrMsg) && FreeHarData(T.OutFile, T.ErrMsg);
}

void ReleaseHarTest(THarTest& T) {
  T.Current = nullptr;
  FreeHead(T.Building, ScratchErrMsg);
  FreeHarData(T.InFile, ScratchErrMsg);
  FreeHarData(T.OutFile, ScratchErrMsg);
}

THarTest::~THarTest() { ReleaseHarTest(*this); }

namespace {
// Stops the library modules however the run ends, an exception included.
struct TModuleScope {
  TModuleScope() { StartModules(); }
  ~TModuleScope() { StopModules(); }
  TModuleScope(const TModuleScope&) = delete;
  TModuleScope& operator=(const TModuleScope&) = delete;
};
}  // namespace

int RunHarTest(std::ostream& Out) {
  TModuleScope Modules;
  THarTest T(Out);
  if (InspectPhase(T) && BuildPhase(T)) {
    WriteConsoleLine(Out, "Finished OK");
  } else {
    WriteConsoleLine(Out, "Error: " + T.ErrMsg);
    // The file objects still held are released here, so that a failed run
    // leaves nothing behind (T's destructor would do it as well).
    ReleaseHarTest(T);
  }
  WaitForReturn();
  return 0;
}

}  // namespace korvast::har
