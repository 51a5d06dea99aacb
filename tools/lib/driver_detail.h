// The parts of the test driver's run, shared by its files: the reports of
// the inspection phase (driver_report.cpp) and the sample headers of the
// building phase (driver_samples.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tools/lib/driver.h"

namespace korvast::har::driver_detail {

// S between double quotes.
std::string Quoted(std::string_view S);
// Sets ErrMsg to Text; returns false.
bool FailText(std::string& ErrMsg, std::string Text);

// The reports on T.Current: "CSTL" (each row of the first two dimensions,
// values divided by 100), "ASEC" (its counts and every string) and "1MAR"
// (the total of its first four dimensions).
bool ReportMatrix(THarTest& T);
void ReportStrings(THarTest& T);
bool ReportTotal(THarTest& T);

// The headers of the building phase, each added to T.OutFile: "ETA"
// (strings), the header in T.CurrentSlot moved from T.InFile, "M6"
// (integers), "RN20" (random numbers), "IM4D" (a labelled 4-D array) and
// "ODD1" (a 4*0 matrix).
bool BuildStrings(THarTest& T);
bool MoveHeader(THarTest& T);
bool BuildIntegers(THarTest& T);
bool BuildRandom(THarTest& T);
bool BuildLabelled(THarTest& T);
bool BuildEmpty(THarTest& T);

// The "Matrix total" by whole lanes (driver_lanes.cpp), for sizes N arranged
// as TotalFirstDimOutermost arranges them (the first dimension larger than 1
// unless all are 1, sizes of 1 among the others first).
//
// LaneSplit gives how many leading sizes make the lanes: the largest count
// that leaves between 16 and 32768 lanes of at least 64 values each, or 0
// when none does (the total is then gathered).
int LaneSplit(const std::int64_t (&N)[4]);
// Lanes added whole, and lanes added value by value; whether the lanes were
// summed again after a prediction from a sample of the values failed; the
// first-dimension index from which the gather took over when too many lanes
// still missed their binade (the first size when it did not).
struct TLaneCounts {
  std::int64_t Summed = 0, Replayed = 0;
  bool Repredicted = false;
  std::int64_t GatheredFrom = 0;
};
// Sets Total and, when Counts is given, the counts; false, with nothing set,
// when LaneSplit(N) is 0, the processor lacks AVX-512 or memory ran short.
bool TotalByLanes(const float* Data, const std::int64_t (&N)[4], double& Total, TLaneCounts* Counts);
// The total by the gather (driver_total.cpp) for sizes N1..N4 arranged as
// above, going on from Total at first-dimension index AStart.
double GatherTotal(const float* Data, std::int64_t N1, std::int64_t N2, std::int64_t N3, std::int64_t N4,
                   std::int64_t AStart, double Total);

}  // namespace korvast::har::driver_detail
