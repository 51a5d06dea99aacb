// The sample headers of the test driver's building phase.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/headerrec.h"
#include "harfile/matrices.h"
#include "harfile/strings.h"
#include "tools/lib/driver.h"
#include "tools/lib/driver_detail.h"

namespace korvast::har::driver_detail {

namespace {

// Offset in file order of the element at 1-based file indices I[0..N-1]
// (index 1 in every further dimension), for sizes in header order.
std::int64_t FileOffset(const TInt7& Dims, std::initializer_list<std::int32_t> I) {
  // Running product of the sizes passed so far, so the first index moves fastest. For sizes 3, 4,
  // 5, 100 the strides are 1, 3, 12 and 60, and indices (2, 3, 1, 1) give 1 + 2*3 = 7.
  std::int64_t Off = 0, Stride = 1;
  int k = 1;
  for (std::int32_t Ix : I) {
    Off += static_cast<std::int64_t>(Ix - 1) * Stride;
    Stride *= Dims[DimSlot(k)];
    ++k;
  }
  return Off;
}

// A string vector holding Items at indices 1..n.
bool MakeNames(TPStrVec& V, std::initializer_list<const char*> Items, std::string& ErrMsg) {
  if (!AllocPStrVec(V, static_cast<std::int32_t>(Items.size()), ErrMsg)) return false;
  std::int32_t i = 0;
  // Incremented before use because the vector is filled from index 1.
  for (const char* S : Items) SetPStr(V[++i], S, ErrMsg);
  return true;
}

// Completes the header under construction and hands it to the output file.
bool CompleteAndAdd(THarTest& T) {
  // The && keeps a header that failed to complete out of the output file.
  return CompleteHeaderRecord(T.Building, T.ErrMsg) && AddHeaderNil(T.OutFile, T.Building, T.ErrMsg);
}

}  // namespace

bool BuildStrings(THarTest& T) {
  TPStrVec V = nullptr;
  if (!MakeNames(V, {"delicious on bread", "my favourite spread"}, T.ErrMsg)) return false;
  // The count 2 here and in FreePStrVec must match the number of strings in the list above.
  const bool Ok = Create1C(T.Building, "ETA", "Peanut Butter", V, 2, 70, T.ErrMsg);
  // The scratch message keeps the error from Create1C in T.ErrMsg.
  if (V != nullptr) FreePStrVec(V, 2, ScratchErrMsg);  // not taken over after a failure
  return Ok && AddHeaderNil(T.OutFile, T.Building, T.ErrMsg);
}

bool MoveHeader(THarTest& T) {
  const std::int32_t Slot = T.CurrentSlot;
  // Checked before anything changes, so a full output file leaves both files as they were.
  if (T.OutFile->NHeaders >= MaxHeaders)
    return FailText(T.ErrMsg, TooManyHeadersText());
  // Raised first because the new count is also the new header's slot: the first header goes to
  // Headers[1].
  T.OutFile->NHeaders += 1;
  T.OutFile->Headers[T.OutFile->NHeaders] = T.InFile->Headers[Slot];
  // Leaves the record with one holder, the output file. The input's NHeaders is not lowered, so
  // its slot stays as a null gap.
  T.InFile->Headers[Slot] = nullptr;
  return true;
}

bool BuildIntegers(THarTest& T) {
  if (!Create2I(T.Building, "M6", "Numbers from 1 to 5", 5, 1, T.ErrMsg)) return false;
  for (std::int32_t r = 1; r <= 5; ++r) T.Building->HeadIntArr[r][1] = r;
  return CompleteAndAdd(T);
}

bool BuildRandom(THarTest& T) {
  // Sizes run backwards from slot 7: 3 rows, then 4 columns.
  const TInt7 Dims{0, 1, 1, 1, 1, 1, 4, 3};
  if (!CreateUnLabelledRE(T.Building, "RN20", "matrix of random numbers", 2, Dims, true, T.ErrMsg)) return false;
  float* Data = Mat7Data(T.Building->HeadMat);
  // Rows vary fastest, so the draws fill offsets 0 to 11 in turn; swapping the loops would give
  // the same numbers to other elements.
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
          // The value spells out its indices: (2, 3, 4, 50) gives 23 + 0.4 + 0.05 = 23.45. At d =
          // 100 the digits carry, so (1, 1, 1, 100) gives 11.2.
          const long double V = static_cast<long double>(10 * a + b) + static_cast<long double>(c) / 10.0L +
                                static_cast<long double>(d) / 1000.0L;
          Data[FileOffset(Dims, {a, b, c, d})] = static_cast<float>(V);
        }
  SetCoeffName(T.Building, "NewCoeffName");
  TPStrVec V = nullptr;
  if (!MakeNames(V, {"Wendlebar", "Kortes", "Ashmarken"}, T.ErrMsg)) return false;
  // Each name list is as long as its dimension: 3, 4 and 5 names.
  SetDimSet(T.Building, 1, "SET3", V);
  V = nullptr;
  if (!MakeNames(V, {"Tolm", "Vesk", "Harnet", "Dusko"}, T.ErrMsg)) return false;
  SetDimSet(T.Building, 2, "SET4", V);
  V = nullptr;
  if (!MakeNames(V, {"Pim", "Lurca", "Tansy", "Corbel", "Wexle"}, T.ErrMsg)) return false;
  SetDimSet(T.Building, 3, "SET5", V);
  // The 100 elements of this dimension get a set name but no element names.
  SetDimSet(T.Building, 4, "TheFanClub", nullptr);
  return CompleteAndAdd(T);
}

bool BuildEmpty(THarTest& T) {
  const TInt7 Dims{0, 1, 1, 1, 1, 1, 0, 4};
  if (!CreateUnLabelledRE(T.Building, "ODD1", "example of a 4*0 matrix", 2, Dims, true, T.ErrMsg)) return false;
  // Element (i, j) := i + j over both dimensions: the second has size 0, so
  // the loop covers no element.
  float* Data = Mat7Data(T.Building->HeadMat);
  // Dims[6] is 0, so Data is never dereferenced.
  for (std::int32_t j = 1; j <= Dims[6]; ++j)
    for (std::int32_t i = 1; i <= Dims[7]; ++i) Data[FileOffset(Dims, {i, j})] = static_cast<float>(i + j);
  SetCoeffName(T.Building, "StrangeCoeff");
  TPStrVec V = nullptr;
  if (!MakeNames(V, {"Tolm", "Vesk", "Harnet", "Dusko"}, T.ErrMsg)) return false;
  SetDimSet(T.Building, 1, "SET4", V);
  SetDimSet(T.Building, 2, "NULLSET", nullptr);
  return CompleteAndAdd(T);
}

}  // namespace korvast::har::driver_detail
