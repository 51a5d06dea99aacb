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

}  // namespace korvast::har::driver_detail
