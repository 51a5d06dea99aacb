// The modeller's operations of the C++ interface for R (R/workbench.R):
// aggregate, extract, stack and the cell-by-cell comparison.
#include <string>
#include <vector>

#include "glue.h"

using namespace korvastHar;

namespace {

std::string Latin1Of(SEXP s, const std::string& what) {
  std::string out;
  if (!ToLatin1(s, out)) throw harError(what + " \"" + std::string(Rf_translateCharUTF8(s)) + "\" is not Latin-1 text");
  return out;
}

std::vector<std::string> Latin1All(const Rcpp::CharacterVector& v, const std::string& what) {
  std::vector<std::string> out;
  for (R_xlen_t i = 0; i < v.size(); ++i) out.push_back(Latin1Of(v[i], what));
  return out;
}

har::RtolOf RtolOfText(const std::string& s) {
  if (s == "min") return har::RtolOf::min;
  if (s == "max") return har::RtolOf::max;
  if (s == "b") return har::RtolOf::b;
  throw harError("rtol_of must be \"b\", \"min\" or \"max\", not \"" + s + "\"");
}

}  // namespace

// maps: one entry per set (names: the sets), each a path (a CSV, or
// FILE.har:HEAD) or a character vector of groups named by their elements.
// elements: per set, the header listing the elements of a FILE.har:HEAD map
// ("" for none); renames: per set, the new name ("" keeps it).
// [[Rcpp::export(.har_aggregate)]]
void har_aggregate_(std::string source, std::string target, Rcpp::List maps, Rcpp::CharacterVector elements,
                    Rcpp::CharacterVector renames, Rcpp::CharacterVector heads, Rcpp::CharacterVector weights) {
  har::AggregateOptions o;
  o.program = "korvastHar";
  const Rcpp::CharacterVector sets = maps.names();
  for (R_xlen_t i = 0; i < maps.size(); ++i) {
    const std::string set = Latin1Of(sets[i], "set");
    const Rcpp::CharacterVector m = maps[i];
    har::Mapping mapping;
    if (m.hasAttribute("names")) {
      const Rcpp::CharacterVector from = m.names();
      mapping.set = set;
      mapping.source = "the map given";
      for (R_xlen_t k = 0; k < m.size(); ++k)
        mapping.entries.push_back({Latin1Of(from[k], "element"), Latin1Of(m[k], "group")});
    } else {
      const std::string source = Rcpp::as<std::string>(m[0]);
      const std::string list = Latin1Of(elements[i], "header");
      mapping = Guard([&] { return har::load_mapping(set, source, list); });
    }
    mapping.rename = Latin1Of(renames[i], "set");
    o.maps.push_back(std::move(mapping));
  }
  for (R_xlen_t i = 0; i < heads.size(); ++i)
    o.averages.push_back({Latin1Of(heads[i], "header"), Latin1Of(weights[i], "header")});
  Guard([&] { har::aggregate(source, target, o); });
}

// where: per set (names: the sets), the elements kept.
// [[Rcpp::export(.har_extract)]]
void har_extract_(std::string source, std::string target, Rcpp::CharacterVector headers, Rcpp::List where) {
  har::ExtractOptions o;
  o.program = "korvastHar";
  o.headers = Latin1All(headers, "header");
  if (where.size() > 0) {
    const Rcpp::CharacterVector sets = where.names();
    for (R_xlen_t i = 0; i < where.size(); ++i)
      o.where.push_back({Latin1Of(sets[i], "set"), Latin1All(Rcpp::CharacterVector(where[i]), "element")});
  }
  Guard([&] { har::extract(source, target, o); });
}

// [[Rcpp::export(.har_stack)]]
Rcpp::CharacterVector har_stack_(std::string out, Rcpp::CharacterVector names, std::vector<std::string> paths,
                                 Rcpp::CharacterVector set, bool skip_missing) {
  har::StackOptions o;
  o.program = "korvastHar";
  o.set = Latin1Of(set[0], "set");
  o.skip_missing = skip_missing;
  std::vector<har::Run> runs;
  for (R_xlen_t i = 0; i < names.size(); ++i) runs.push_back({Latin1Of(names[i], "run name"), paths[i]});
  const std::vector<std::string> left = Guard([&] { return har::stack(out, runs, o); });
  Rcpp::CharacterVector r(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) SET_STRING_ELT(r, static_cast<R_xlen_t>(i), Latin1(left[i]));
  return r;
}

// A data frame: header, elements (the cell's element names joined by ","), a, b.
// [[Rcpp::export(.har_diff_cells)]]
Rcpp::List har_diff_cells_(std::string a, std::string b, double rtol, double atol, std::string rtol_of) {
  const har::Tolerance t{rtol, atol, RtolOfText(rtol_of)};
  std::vector<har::CellDifference> cells;
  Guard([&] {
    const har::File fa = har::File::open(a), fb = har::File::open(b);
    har::diff_cells(fa, fb, t, [&](const har::CellDifference& c) { cells.push_back(c); });
  });
  const R_xlen_t n = static_cast<R_xlen_t>(cells.size());
  Rcpp::CharacterVector header(n), at(n);
  Rcpp::NumericVector va(n), vb(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const har::CellDifference& c = cells[static_cast<std::size_t>(i)];
    std::string joined;
    for (std::size_t k = 0; k < c.at.size(); ++k) {
      if (k) joined += ',';
      joined += c.at[k];
    }
    SET_STRING_ELT(header, i, Latin1(c.header));
    SET_STRING_ELT(at, i, Latin1(joined));
    va[i] = c.a;
    vb[i] = c.b;
  }
  return Rcpp::List::create(Rcpp::Named("header") = header, Rcpp::Named("elements") = at, Rcpp::Named("a") = va,
                            Rcpp::Named("b") = vb);
}
