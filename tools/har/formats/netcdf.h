// What the netCDF export writes beside the values, so that the import gives
// the same file back: the names of its attributes, shared by both ways.
#pragma once

#include <string>
#include <string_view>

namespace korvast::har::tool::netcdf {

// A failure of the netCDF library as a Failure: "what: the library's text".
void Check(int status, std::string_view what);

// Attributes of a header's variable.
inline constexpr char kLongName[] = "long_name";              // the description
inline constexpr char kType[] = "har_type";                   // "1C", "2I", "RE", "RL", "2R"
inline constexpr char kStorage[] = "har_storage";             // "FULL" or "SPSE"
inline constexpr char kCoefficient[] = "har_coefficient";     // real arrays
inline constexpr char kSets[] = "har_sets";                   // a set name per dimension, in file order
inline constexpr char kStringLength[] = "har_string_length";  // "1C": the stored length of each string
// Of a coordinate variable: the set whose element names it holds.
inline constexpr char kSet[] = "har_set";
// Global attributes: the history headers' strings, and the framing.
inline constexpr char kHistory[] = "history";
inline constexpr char kCreationDate[] = "har_creation_date";
inline constexpr char kCreatingProgram[] = "har_creating_program";
inline constexpr char kFraming[] = "har_framing";

// The netCDF name of dimension k (from 1) of a header without a set of
// its own: HEADER_dimK.
inline std::string UnsetDimName(const std::string& header, std::size_t k) {
  return header + "_dim" + std::to_string(k);
}

}  // namespace korvast::har::tool::netcdf
