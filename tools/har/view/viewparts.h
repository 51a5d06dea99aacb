// Pieces of the viewer's answers shared by the one-file and the compared
// views (defined in viewapi.cpp).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/har/slice.h"
#include "tools/har/view/viewapi.h"

namespace korvast::har::tool::viewparts {

// A header by name among the ordinary headers (as the library compares
// names), then the history headers, which the page lists apart.
const Header* FindAny(const File& f, std::string_view name);
// A request's texts from UTF-8 to the file's Latin-1.
Params FromPage(const Params& q);
// JSON text of j, its texts from Latin-1 to UTF-8.
std::string Dump(nlohmann::ordered_json j);
// A JSON array of numbers, null where not finite; stored: each a float32
// written as its shortest text.
void AppendNumbers(std::string& out, const std::vector<double>& values, bool stored = false);
// The view of a real array the parameters ask for (rows, cols, where).
SliceLayout RealLayout(const Params& q, const std::vector<Dim>& dims, const std::vector<std::size_t>& shape);
// The dimensions of a real array padded to its rank.
std::vector<Dim> DimsOf(const Header& h);
// Element i of dimension d (or none where d is kNoDim).
std::string Label(const std::vector<Dim>& dims, int d, std::size_t i, const char* none);
struct Window {
  std::size_t r0, nr, c0, nc;
};
// The window asked for (r0, nr, c0, nc), clipped to rows x cols.
Window WindowOf(const Params& q, std::size_t rows, std::size_t cols);

}  // namespace korvast::har::tool::viewparts
