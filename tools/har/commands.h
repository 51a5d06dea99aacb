// The subcommands of the har program. Each returns the exit status, writes
// its results to out and throws Failure on bad use or unreadable input.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/diffcells.h"

namespace korvast::har {
class Header;
}

namespace korvast::har::tool {

int RunList(const std::string& path, bool json, std::ostream& out);

struct ShowOptions {
  std::string rows, cols;          // a set name or a 1-based dimension number
  std::vector<std::string> where;  // DIM=ELEMENT
  std::vector<std::string> sum;    // DIM
  bool csv = false;
};
int RunShow(const std::string& path, const std::string& name, const ShowOptions& options, std::ostream& out);

// The CSV outputs in Excel's habits: a byte-order mark, another delimiter
// or decimal sign (";" and ",").
struct ExportCsvOptions {
  bool excel = false;
  std::string delimiter = ",";
  std::string decimal = ".";
};
// compress: the deflate level of sparse headers in netCDF (0: none).
int RunExport(const std::string& path, const std::vector<std::string>& names, const std::string& target,
              std::ostream& out, const ExportCsvOptions& csv = {}, int compress = 0);

struct ImportOptions {
  std::string name;  // for a single CSV; empty: the CSV's stem
  std::optional<std::string> description;  // none: a replaced header's own, or empty
  std::string encoding = "utf-8";  // of the CSV files: "utf-8", "cp1252" or "latin-1"
  std::string decimal = ".";       // the decimal sign of values: "." or ","
  std::string framing;  // "old", "new" or empty (the existing file's, or new)
  std::string storage = "keep";  // "keep", "auto", "full" or "sparse"
};
int RunImport(const std::string& target, const std::vector<std::string>& csvs, const ImportOptions& options);

struct DiffOptions {
  double rtol = 0;
  double atol = 0;
  bool json = false;
  RtolOf rtol_of = RtolOf::b;  // what rtol is taken of (--rtol-of)
  bool cells = false, summary = false;  // --cells, --summary (diffcells.cpp)
  std::string output;                   // -o: the cells' CSV with --cells, else a file of B-A
};
int RunDiff(const std::string& a, const std::string& b, const DiffOptions& options, std::ostream& out);
// --cells, --summary and -o (diffcells.cpp).
int RunDiffCells(const std::string& a, const std::string& b, const DiffOptions& options, std::ostream& out);
// How two headers of one name compare by har diff's rules: the same; in
// type, shape, sets or elements; or in values beyond the tolerances. Their
// description and storage are not compared here.
enum class HeaderDifference { kSame, kShape, kValues };
HeaderDifference CompareHeaders(const Header& a, const Header& b, const DiffOptions& options);

// With salvage, IN may be damaged: every header that reads is written, and
// each stretch left out is named on out (exit status kDifferent).
int RunConvert(const std::string& in, const std::string& out_path, const std::string& framing,
               const std::string& storage, bool salvage, std::ostream& out);

int RunCheck(const std::string& path, std::ostream& out);

struct EditOptions {
  std::string keep, drop;            // comma-separated names
  std::vector<std::string> rename;   // OLD=NEW
  std::vector<std::string> merge;    // files whose headers are added
  std::string storage = "keep";      // "keep", "auto", "full" or "sparse"
  std::string framing;               // "old", "new" or empty (IN's)
};
int RunEdit(const std::string& in, const std::string& out_path, const EditOptions& options);

}  // namespace korvast::har::tool
