/*
 * Turns headers, dimensions and damage records into the texts the subcommands print, and wraps the
 * opening and replacing of files so that library failures surface as Failure through Guarded.
 * StoredSparse decides for RealValues and CheckValues alike whether entries or dense values are
 * read, and HeaderKey serves FindHeader's second look, among the history headers.
 */
#include "tools/har/common.h"

#include "tools/har/numtext.h"

#include <system_error>

namespace korvast::har::tool {

std::string FloatText(float v) {
  char buf[48];
  return std::string(buf, ShortestText(buf, v));
}

std::string ShapeText(const std::vector<std::size_t>& shape) {
  if (shape.empty()) return "1";
  std::string s;
  // Appended piece by piece (a false -Wrestrict of g++ 12 at -O3 on
  // `"literal" + std::string&&`, GCC bug 105651).
  for (const std::size_t n : shape) {
    // A number's text is never empty, so s is empty only before the first dimension and no '*'
    // leads.
    if (!s.empty()) s += '*';
    s += std::to_string(n);
  }
  return s;
}

std::string DimName(const Dim& d, std::size_t k) {
  return d.set.empty() ? "dim" + std::to_string(k + 1) : d.set;
}

std::string ElementLabel(const Dim& d, std::size_t i) {
  // With two element names, position 2 falls past them and is labelled "3".
  return i < d.elements.size() ? d.elements[i] : std::to_string(i + 1);
}

bool StoredSparse(const Header& h) { return h.kind() == Kind::Reals && h.storage() == "SPSE"; }

RealValues::RealValues(const Header& h) : sparse_(StoredSparse(h)) {
  if (sparse_) {
    entries_ = h.entries();
    // The declared size, not the number of entries: positions without an entry count as zeros.
    size_ = h.size();
  } else {
    // A span owns nothing, so the storage behind h.reals() must outlive this object.
    dense_ = h.reals();
    size_ = dense_.size();
  }
}

void CheckValues(const Header& h) {
  if (StoredSparse(h)) (void)h.entries();
  else h.load();
}

File OpenFile(const std::string& path, bool whole, const ReadOptions& options) {
  // Only a failure within this call is turned; one thrown later by the returned File needs a
  // Guarded of its own.
  return Guarded(path, [&] { return whole ? File::read(path, options) : File::open(path, options); });
}

// Drops blanks, raises ASCII letters and cuts to four characters, so "xx hs1" gives "XXHS".
std::string HeaderKey(std::string_view name) {
  std::string k;
  for (const char c : name)
    if (c != ' ') k += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return k.substr(0, 4);
}

const Header& FindHeader(const File& file, const std::string& path, std::string_view name) {
  const Header* h = file.find(name);
  // The history headers ("XXHS", ...) are shown and exported like any other.
  for (const Header& x : file.history())
    if (h == nullptr && HeaderKey(x.name()) == HeaderKey(name)) h = &x;
  if (h == nullptr) throw Failure(path + ": no header \"" + std::string(name) + "\"");
  return *h;
}

std::string DamageText(const Damage& d) {
  std::string s;
  if (!d.name.empty()) s = "header \"" + latin1_to_utf8(d.name) + "\" at ";
  return s + "bytes " + std::to_string(d.offset) + " to " + std::to_string(d.offset + d.size - 1) + ": " + d.reason;
}

void WriteText(const std::string& path, std::string_view text, std::ostream& out) {
  if (path == "-") {
    out << text;
    // Flushed before the test, so that a failure of buffered output shows here.
    out.flush();
    if (!out) throw Failure("cannot write to standard output");
    return;
  }
  Guarded("", [&] {
    OutputFile file(path);
    file.write(text);
    file.commit();
  });
}

void ReplaceFile(const std::string& path, const std::function<void(const std::string& temporary)>& fill) {
  // A Failure thrown by fill passes through unchanged, as Guarded catches only std::system_error
  // and Error.
  Guarded("", [&] {
    OutputFile file(path);
    fill(file.written_path());
    file.commit();
  });
}

Writer CarryingHistory(const std::string& path, const WriteOptions& options, const File& from) {
  for (const Header& h : from.history())
    if (h.name() == "XXHS") return Writer(path, options, h);
  return Writer(path, options);
}

Storage ParseStorage(const std::string& text) {
  if (text == "keep") return Storage::keep;
  if (text == "auto") return Storage::automatic;
  if (text == "full") return Storage::full;
  if (text == "sparse") return Storage::sparse;
  throw Failure("storage must be keep, auto, full or sparse, not \"" + text + "\"");
}

Framing ParseFraming(const std::string& text) {
  if (text == "old") return Framing::old_lahey;
  if (text == "new") return Framing::new_fujitsu;
  throw Failure("framing must be old or new, not \"" + text + "\"");
}

}  // namespace korvast::har::tool
