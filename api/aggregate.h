/// @file
/// Aggregating a file through mappings of its sets' elements to groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "header.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// One element of a set and the group it goes into.
struct MapEntry {
  std::string element;  ///< an element of the set (Latin-1, at most 12 characters)
  std::string group;    ///< its group (Latin-1, at most 12 characters)
};

/// A mapping of one set's elements to groups.
struct Mapping {
  std::string set;     ///< the set aggregated, matched by name (blanks and case aside)
  std::string rename;  ///< the name of the set of groups; empty keeps set
  /// Each element's group, in the order the map names them. Empty when
  /// in_order is given.
  std::vector<MapEntry> entries;
  /// The group of each element in the order of the set's elements in the
  /// file aggregated (a map read from a "1C" header); empty when entries is
  /// given.
  std::vector<std::string> in_order;
  std::string source;  ///< where the map came from, for messages
};

/// Reads a map from CSV text (UTF-8) of two columns, element and group,
/// with an optional first line "element,group". Blanks around a field are
/// dropped; a field may be quoted ("a ""b"""), a line may end in CR LF, a
/// byte-order mark is skipped, empty lines are passed over. Refuses (Error,
/// naming the line) a line without exactly two fields, an empty field, a
/// name over 12 characters or outside Latin-1, and an element named twice.
/// Cost follows the text's length.
std::vector<MapEntry> read_mapping_csv(std::string_view text);

/// A map from the strings of a "1C" header, each the group of one element.
/// elements, when given, is a "1C" header listing the elements in the order
/// groups follows; otherwise the groups follow the set's own order in the
/// file aggregated.
Mapping mapping_from_header(std::string_view set, const Header& groups, const Header* elements = nullptr);

/// A map of set from source, read once: "FILE.har:HEAD" (a path ending in
/// ".har", a colon and a header name) is a "1C" header of groups, as
/// mapping_from_header takes it, with elements (when not empty) the "1C"
/// header of the same file that lists the elements; any other source is the
/// path of a CSV (read_mapping_csv; a pipe works as a file). Errors name the
/// source.
Mapping load_mapping(std::string_view set, const std::string& source, std::string_view elements = {});

/// A weighted mean in place of a sum: header's values become
/// sum(header * weight) / sum(weight) over each group.
struct Average {
  std::string header;  ///< the header averaged
  std::string weight;  ///< the header of weights, over the same sets and elements
};

/// Options of aggregate().
struct AggregateOptions {
  std::vector<Mapping> maps;      ///< one per set aggregated
  std::vector<Average> averages;  ///< headers averaged instead of summed
  std::string program = "aggregate";  ///< the creating program written
  std::optional<bool> durable;        ///< as WriteOptions::durable
};

/// Writes out from in: every real array with a dimension of a mapped set is
/// summed over each group (or averaged, see Average), the groups in the
/// order in which the map first names them and the set renamed as the map
/// says; a "1C" header whose strings are exactly the set's elements becomes
/// the list of groups; every other header is copied, and the history gains
/// one line saying what was done. A dimension is of the set when its set
/// name is the map's; each of its elements must then be mapped, and each
/// group get at least one of them (a header may lack some of the map's
/// elements).
///
/// Sums are taken in double precision, position by position in file order,
/// and rounded to single precision once. Refused (Error, naming the header,
/// the set and the elements), with nothing written: an element the map does
/// not name, one named twice, a group a header's set leaves empty, a set no
/// header has, an element no header's set has, a weight of another shape or sets, a group whose weights sum to 0, a result
/// beyond single precision. out is written through the atomic replace of
/// Writer. Memory: one input header's values (as doubles) and its result.
void aggregate(const std::string& in, const std::string& out, const AggregateOptions& options);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
