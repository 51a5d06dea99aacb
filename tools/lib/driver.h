// The test driver `hartest`: reads "example.har", reports on its headers
// "CSTL", "ASEC" and "1MAR" (inspection phase), then builds a file object with
// one header of every kind and writes "Output.har" and "copy.har" (building
// phase). Every failure ends the run through one error path: "Error: " and the
// error text. The phases are separate functions so that tests can drive them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "harfile/harfile.h"

namespace korvast::har {

// Program-wide state of one run.
struct THarTest {
  explicit THarTest(std::ostream& Output) : Out(Output) {}
  ~THarTest();  // releases whatever the run still holds
  THarTest(const THarTest&) = delete;
  THarTest& operator=(const THarTest&) = delete;

  std::ostream& Out;
  std::string InputName = "example.har";
  THarFile* InFile = nullptr;    // the file object read from InputName
  THarFile* OutFile = nullptr;   // the file object built by the building phase
  std::string ErrMsg;            // shared by every library call of the run
  THeadName Wanted{};            // the header name being looked up
  THeadRec* Current = nullptr;   // the header being reported (owned by a file object)
  std::int32_t CurrentSlot = 0;  // its slot in that file object
  THeadRec* Building = nullptr;  // a header under construction, owned by the run
  std::uint32_t Seed = 0;        // state of the random generator
};

// Program name handed to the library as the creating program.
inline constexpr std::string_view DriverProgName = "Darnoly";
// Test hook, not configuration: when this environment variable is set, its
// value is the date text the driver hands to the library, so that the files
// it writes can be compared byte for byte.
inline constexpr const char* DateHookVar = "HARTEST_DATE";

// The current local date and time, date first ("dd/mm/yyyy hh:mm:ss"), or
// the value of HARTEST_DATE when that is set.
std::string DriverDateText();

// Next value of the driver's generator: Seed := Seed * 134775813 + 1 (mod
// 2^32); the value is Seed / 2^32 as a 4-byte real.
float NextRandom(std::uint32_t& Seed);

// The "Matrix total" of an array whose first four dimensions have sizes
// N1..N4 (values in file order, first dimension fastest): a 64-bit total
// from 0 adding every value with the first dimension as the outermost loop
// and the fourth as the innermost, each addition rounded to 64 bits.
double TotalFirstDimOutermost(const float* Data, std::int32_t N1, std::int32_t N2, std::int32_t N3, std::int32_t N4);

// Appends one cell of the "CSTL" report: Value/100 in extended precision,
// fixed with 1 decimal, right-aligned in 8 (as printf's "%8.1Lf").
void AppendMatrixCell(std::string& Line, float Value);

// Looks Name up in HF: writes "Located header: "NAME"" and sets Current, or
// sets ErrMsg to "Cannot locate header: "NAME"" and returns false.
bool LocateHeader(THarTest& T, THarFile* HF, std::string_view Name);

// The two phases; false means ErrMsg holds the reason and the run must take
// the error path.
bool InspectPhase(THarTest& T);
// The inspection phase after opening: the reports on T.InFile.
bool InspectHeaders(THarTest& T);
bool BuildPhase(THarTest& T);

// Releases the file objects and the header under construction, if any.
void ReleaseHarTest(THarTest& T);

// The whole program: starts the library modules, runs both phases, ends with
// "Finished OK" or "Error: " and the text, pauses under a debugger and stops
// the modules. Returns the exit status (0 on both paths). An I/O failure of the
// record layer or of the console propagates as an exception.
int RunHarTest(std::ostream& Out);

}  // namespace korvast::har
