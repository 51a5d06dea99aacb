// R values as headers to write, checked before anything is written.
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glue.h"

namespace korvastHar {

namespace {

// The largest magnitude a double may have to round to a finite float: half
// an ulp above the largest float rounds (to even) up to infinity.
constexpr double kFloatLimit = 0x1.ffffffp+127;

std::string PositionText(std::size_t i, const std::vector<std::size_t>& shape) {
  if (shape.size() <= 1) return "[" + std::to_string(i + 1) + "]";
  std::string s = "[";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    s += (k ? "," : "") + std::to_string(i % shape[k] + 1);
    i /= shape[k];
  }
  return s + "]";
}

std::string ValueText(double v) {
  if (ISNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// One header to write, as the R side lays it out (checked there for its
// structure): name, kind ("reals", "integers" or "strings"), values, shape
// (integer), sets (character, one per dimension, "" for none), elements
// (list, one per dimension: character or NULL), description.
}  // namespace

har::Header Build(SEXP s) {
  const Rcpp::List fields(s);
  const SEXP rname = STRING_ELT(fields["name"], 0);
  const std::string name = WriteText(rname, Rf_translateCharUTF8(rname), "the name");
  if (name.empty() || name.size() > 4) Refuse(name, "a header name has 1 to 4 characters");
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '_';
    if (!ok) Refuse(name, "a header name has only the letters A-Z, digits 0-9, @ and _");
  }
  const std::string description = WriteText(STRING_ELT(fields["description"], 0), name, "the description");
  if (description.size() > 70)
    Refuse(name, "the description has " + std::to_string(description.size()) + " characters; at most 70 are stored");
  // A file's description is ASCII: the library reads any other byte as a blank.
  for (const char c : description)
    if (c < 32 || c > 126) Refuse(name, "the description has a character other than printable ASCII, which a file cannot keep");
  const std::string kind = Rcpp::as<std::string>(fields["kind"]);

  if (kind == "strings") {
    const Rcpp::CharacterVector values = fields["values"];
    std::vector<std::string> strings(static_cast<std::size_t>(values.size()));
    for (R_xlen_t i = 0; i < values.size(); ++i)
      strings[static_cast<std::size_t>(i)] = WriteText(values[i], name, "string " + std::to_string(i + 1));
    return Guard([&] { return har::Header::strings(name, description, strings); });
  }

  const Rcpp::IntegerVector dim = fields["shape"];
  std::vector<std::size_t> shape;
  for (const int d : dim) shape.push_back(static_cast<std::size_t>(d));
  if (kind == "integers") {
    const Rcpp::IntegerVector values = fields["values"];
    const std::span<const std::int32_t> data(values.begin(), static_cast<std::size_t>(values.size()));
    return Guard([&] { return har::Header::integers(name, description, shape[0], shape[1], data); });
  }

  if (shape.size() > 7) Refuse(name, "an array has at most 7 dimensions, not " + std::to_string(shape.size()));
  const Rcpp::CharacterVector sets = fields["sets"];
  const Rcpp::List elements = fields["elements"];
  std::vector<har::Dim> dims;
  bool labelled = false;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    har::Dim d;
    const std::string where = "dimension " + std::to_string(k + 1);
    d.set = WriteText(sets[static_cast<R_xlen_t>(k)], name, "the set name of " + where);
    if (d.set.size() > 12) Refuse(name, "the set name \"" + har::latin1_to_utf8(d.set) + "\" of " + where + " is longer than 12 characters");
    const SEXP e = elements[static_cast<R_xlen_t>(k)];
    if (e != R_NilValue) {
      const Rcpp::CharacterVector names(e);
      std::set<std::string> seen;
      for (R_xlen_t i = 0; i < names.size(); ++i) {
        std::string n = WriteText(names[i], name, "an element name of " + where);
        if (n.size() > 12) Refuse(name, "the element name \"" + har::latin1_to_utf8(n) + "\" of " + where + " is longer than 12 characters");
        if (!seen.insert(n).second) Refuse(name, "the element name \"" + har::latin1_to_utf8(n) + "\" appears twice in " + where);
        d.elements.push_back(std::move(n));
      }
    }
    labelled = labelled || !d.set.empty() || !d.elements.empty();
    dims.push_back(std::move(d));
  }
  if (!labelled) dims.clear();

  const Rcpp::NumericVector values = fields["values"];
  const std::size_t n = static_cast<std::size_t>(values.size());
  std::vector<float> data(n);
  const double* from = values.begin();
  for (std::size_t i = 0; i < n; ++i) {
    const double v = from[i];
    if (!(std::fabs(v) < kFloatLimit))
      Refuse(name, "the value at " + PositionText(i, shape) + " is " + ValueText(v) +
                       ", which a 32-bit float cannot hold as a finite number");
    data[i] = static_cast<float>(v);
  }
  return Guard([&] { return har::Header::reals(name, description, shape, data, dims); });
}

}  // namespace korvastHar
