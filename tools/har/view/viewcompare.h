// The viewer's requests when two files are compared (har view BASE OTHER):
// the headers of both with how they differ, and views of a header in both as
// BASE, OTHER, their difference or the percentage change.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tools/har/commands.h"
#include "tools/har/view/viewapi.h"

namespace korvast::har::tool {

class CompareApi {
 public:
  CompareApi(const ViewApi& base, const ViewApi& other, const DiffOptions& options)
      : base_(base), other_(other), options_(options) {}

  // GET /api/headers: the headers of both files in BASE's order, then those
  // only in OTHER, each with "in" ("both", "base" or "other") and "mark"
  // ("only-base", "only-other", "shape" for a difference of type, shape,
  // sets or elements, or "" until the values are compared); "other" names
  // the second file.
  Reply Headers() const;
  // GET /api/marks: {"marks": {NAME: MARK}} with the values compared too
  // ("values" or "same"), by har diff's rules and tolerances. Reads each
  // header of both files once, one at a time within the memory budget.
  Reply Marks() const;
  // GET /api/header?name=H: the header as in BASE (or OTHER where only
  // there), each dimension's elements those of both files, with
  // "only_base" and "only_other" listing the elements of one file only.
  Reply HeaderInfo(const Params& q) const;
  // GET /api/slice?...&compare=base|other|diff|pct: a window (in JSON) of a
  // header in both files, rows and columns those of both (with "row_only"
  // and "col_only": "base", "other" or "" for each), the cells BASE, OTHER,
  // OTHER - BASE or 100 (OTHER - BASE) / |BASE|, null where a file lacks
  // the element or the value is not finite; totals the same of the totals.
  Reply Slice(const Params& q) const;

 private:
  const ViewApi& base_;
  const ViewApi& other_;
  DiffOptions options_;
  mutable std::mutex mutex_;
  mutable std::optional<std::string> marks_;  // the answer of Marks, once made
};

}  // namespace korvast::har::tool
