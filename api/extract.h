/// @file
/// Cutting out the part of a file a study needs: some headers, some elements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// The elements of one set that are kept, in the order given.
struct Selection {
  std::string set;                    ///< matched by name (blanks and case aside)
  std::vector<std::string> elements;  ///< Latin-1 names, each once
};

/// Options of extract().
struct ExtractOptions {
  std::vector<std::string> headers;  ///< the headers kept, in file order; all when empty
  std::vector<Selection> where;      ///< the elements kept of each set
  std::string program = "extract";   ///< the creating program written
  std::optional<bool> durable;       ///< as WriteOptions::durable
};

/// Writes out from in with the headers named (each must be there) and, in
/// every real array with a dimension of a selected set, only the selected
/// elements, in the order given; a "1C" header whose strings are exactly
/// the set's elements is cut the same way. The history gains one line.
/// Refused (Error, naming the header, the set and the element), with
/// nothing written: a header the file lacks, an element the set lacks or
/// one named twice, a set no header kept has. Memory: one header's values
/// (as doubles) and its result.
void extract(const std::string& in, const std::string& out, const ExtractOptions& options);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
