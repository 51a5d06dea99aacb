// One header as long-form CSV, and back.
#pragma once

#include <string>

#include "api/har_api.h"

namespace korvast::har::tool {

// The long-form CSV of a header: one column per dimension (set name, or
// dimK), then "value"; one row per value in file order, the first dimension
// fastest. "2I": row,col,value. "1C": index,string.
std::string HeaderCsv(const Header& h);

// A header built from long-form CSV text (as HeaderCsv writes it). Throws
// Failure naming source on anything it cannot take: a missing value, a
// repeated row, a value that is not a number, or a header the library
// refuses.
Header HeaderFromCsv(const std::string& text, const std::string& source, const std::string& name,
                     const std::string& description);

}  // namespace korvast::har::tool
