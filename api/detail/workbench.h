// Shared by the modeller's operations (aggregate, extract, stack, the cell
// comparison): values read one header at a time without the file keeping
// them, copies made the same way, the carried history with one line added,
// and the texts of their refusals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"
#include "../file.h"
#include "../header.h"
#include "../options.h"
#include "../writer.h"

namespace korvast::har::detail {

// A set name as sets are matched: blanks dropped, upper case.
std::string SetKey(std::string_view set);
// S between double quotes.
std::string Q(std::string_view s);
// The first 20 of names, quoted and joined by ", " ("..." after them).
std::string NameList(const std::vector<std::string>& names);

// The values of a real array in file order, as doubles (each exactly the
// stored float), into scratch (resized): a lazily opened file reads them
// straight from the file and keeps no copy.
void ValuesInto(const Header& h, std::vector<double>& scratch);

// Calls f(position, value) for the values of a real array in rising order of
// position: for an array stored sparse only its stored entries, for any
// other every value. scratch is reused from call to call.
template <typename F>
void ForEachValue(const Header& h, std::vector<double>& scratch, F&& f) {
  if (h.storage() == "SPSE") {
    for (const Header::Entry& e : h.entries()) f(std::size_t{e.index}, static_cast<double>(e.value));
    return;
  }
  ValuesInto(h, scratch);
  for (std::size_t i = 0; i < scratch.size(); ++i) f(i, scratch[i]);
}

// The storage a header of a file had, for a header built from it.
Storage StorageOf(const Header& h);

// Adds h to w as it is. A real array is copied first through ValuesInto, so
// that the file it came from does not keep its values: a run over every
// header of a file holds one header's values at a time.
void AddCopy(Writer& w, const Header& h, std::vector<double>& scratch);

// Doubles rounded once to floats into out; a value beyond the range of
// single precision is refused, naming the header.
void RoundInto(std::span<const double> sums, std::span<float> out, std::string_view header);

// A writer of path with the framing of like, whose history is like's with
// line added (a new history of that one line when like has none).
Writer WriterLike(const std::string& path, const File& like, std::string_view program, std::string_view line,
                  std::optional<bool> durable);

// Throws Error with text as it is (the operations' texts name the header,
// the set and the elements themselves).
[[noreturn]] void Refuse(const std::string& text);

}  // namespace korvast::har::detail
