/// @file
/// Putting the runs of several scenarios side by side in one file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// One run: the element that names it and its file.
struct Run {
  std::string name;  ///< an element of the new set (Latin-1, at most 12 characters)
  std::string path;  ///< its file
};

/// Options of stack().
struct StackOptions {
  std::string set = "SCEN";          ///< the new set, the last dimension of every real array
  bool skip_missing = false;         ///< leave out a header not in every run alike, instead of refusing
  std::string program = "stack";     ///< the creating program written
  std::optional<bool> durable;       ///< as WriteOptions::durable
};

/// Writes out from the runs: each real array gains a last dimension, the
/// set options.set whose elements are the runs' names, holding each run's
/// values in turn. Every run must have the header with the same shape, sets
/// and elements; otherwise it is refused (Error, naming it and the run) or,
/// with skip_missing, left out. String and integer headers are taken from the
/// first run when every run has them alike, and refused otherwise. The
/// history is the first run's with one line added. Returns the headers left
/// out, each with the reason. Nothing is written when it refuses. Memory:
/// one run's header: the runs' values go to out run by run. (An array that
/// some run stores sparse goes sparse: each run is then read twice, its
/// entries counted before they are written.)
std::vector<std::string> stack(const std::string& out, const std::vector<Run>& runs, const StackOptions& options);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
