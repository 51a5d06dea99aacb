// The package's entry points: files opened and read, headers listed and
// read, headers written. The R functions in R/har.R call these.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "glue.h"

using namespace korvastHar;

namespace {

using FilePtr = Rcpp::XPtr<har::File>;

const har::File& FileOf(SEXP f) {
  FilePtr p(f);
  if (p.get() == nullptr) throw harError("the file was closed");
  return *p;
}

har::Framing FramingOf(const std::string& s) {
  if (s == "old") return har::Framing::old_lahey;
  return har::Framing::new_fujitsu;
}

har::Storage StorageOf(const std::string& s) {
  if (s == "full") return har::Storage::full;
  if (s == "sparse") return har::Storage::sparse;
  return har::Storage::automatic;
}

}  // namespace

// [[Rcpp::init]]
void har_init(DllInfo* dll) { RegisterBlocks(dll); }

// [[Rcpp::export(.har_open)]]
SEXP har_open(std::string path, bool lazy) {
  auto f = Guard([&] { return std::make_unique<har::File>(lazy ? har::File::open(path) : har::File::read(path)); });
  return FilePtr(f.release(), true);
}

// [[Rcpp::export(.har_close)]]
void har_close(SEXP f) {
  FilePtr(f).release();
}

// [[Rcpp::export(.har_names)]]
Rcpp::CharacterVector har_names(SEXP f) {
  const har::File& file = FileOf(f);
  Rcpp::CharacterVector out(file.size());
  R_xlen_t i = 0;
  for (const har::Header& h : file) {
    SET_STRING_ELT(out, i++, Latin1(h.name()));
  }
  return out;
}

// The positions (1-based) of the headers named, as the library finds names;
// the library's error for one the file lacks.
// [[Rcpp::export(.har_find)]]
Rcpp::IntegerVector har_find(SEXP f, Rcpp::CharacterVector names) {
  const har::File& file = FileOf(f);
  Rcpp::IntegerVector out(names.size());
  for (R_xlen_t i = 0; i < names.size(); ++i) {
    std::string n;
    if (!ToLatin1(names[i], n)) throw harError("no header is named \"" + std::string(Rf_translateCharUTF8(names[i])) + "\"");
    const har::Header& h = Guard([&]() -> const har::Header& { return file[n]; });
    out[i] = static_cast<int>(&h - file.headers().data()) + 1;
  }
  return out;
}

// The header at a 1-based position, read (on a lazily opened file, its
// values are read now).
// [[Rcpp::export(.har_value)]]
SEXP har_value(SEXP f, int index) {
  const har::File& file = FileOf(f);
  if (index < 1 || static_cast<std::size_t>(index) > file.size()) throw harError("no header at position " + std::to_string(index));
  return ValueOf(file.headers()[static_cast<std::size_t>(index - 1)]);
}

// What har list --json gives of each header.
// [[Rcpp::export(.har_index)]]
Rcpp::List har_index(SEXP f) {
  const har::File& file = FileOf(f);
  const auto n = static_cast<R_xlen_t>(file.size());
  Rcpp::CharacterVector name(n), type(n), storage(n), description(n);
  Rcpp::List shape(n), sets(n);
  R_xlen_t i = 0;
  for (const har::Header& h : file) {
    const std::string hn = h.name();
    SET_STRING_ELT(name, i, Latin1(hn));
    SET_STRING_ELT(type, i, Latin1(h.type()));
    SET_STRING_ELT(storage, i, Latin1(h.storage()));
    SET_STRING_ELT(description, i, ReadText(h.description(), hn, "the description"));
    const std::vector<std::size_t> s = h.shape();
    Rcpp::NumericVector sv(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) sv[static_cast<R_xlen_t>(k)] = static_cast<double>(s[k]);
    shape[i] = sv;
    const std::vector<har::Dim> dims = h.dims();
    Rcpp::CharacterVector sn(dims.size());
    for (std::size_t k = 0; k < dims.size(); ++k) SET_STRING_ELT(sn, static_cast<R_xlen_t>(k), ReadText(dims[k].set, hn, "a set name"));
    sets[i] = sn;
    ++i;
  }
  return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("type") = type, Rcpp::Named("storage") = storage,
                            Rcpp::Named("shape") = shape, Rcpp::Named("sets") = sets,
                            Rcpp::Named("description") = description);
}

// Every header is built (and so checked) before the file is begun; the
// library writes to a temporary that replaces path only once all is written.
// [[Rcpp::export(.har_write)]]
void har_write(Rcpp::List headers, std::string path, std::string framing, std::string storage) {
  std::vector<har::Header> built;
  built.reserve(static_cast<std::size_t>(headers.size()));
  for (R_xlen_t i = 0; i < headers.size(); ++i) built.push_back(Build(headers[i]));
  har::WriteOptions o;
  o.framing = FramingOf(framing);
  o.storage = StorageOf(storage);
  o.program = "korvastHar";
  Guard([&] {
    har::Writer w(path, o);
    for (const har::Header& h : built) w.add(h);
    w.commit();
  });
}
