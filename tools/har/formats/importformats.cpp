/*
 * Shared steps for turning a netCDF or SQLite file back into a header array file. The input's
 * ending selects the reader, and the text and size checks refuse what a header cannot hold.
 * HarSink opens its Writer on construction, passing it the source's history, then takes headers
 * one by one until commit().
 */
#include "tools/har/formats/importformats.h"

#include <limits>

#include "tools/har/common.h"

namespace korvast::har::tool {

namespace {

// The most values a header holds (as the library's builders check it).
constexpr std::size_t kMaxValues = 268435455;

// The options of the Writer: the source's creating program and date, as the
// writer puts them back ("at " comes with the date).
WriteOptions Options(const ConvertChoice& choice, const SourceHistory& source) {
  WriteOptions o;
  o.program = source.program.empty() ? "har convert" : source.program.front();
  if (!source.created.empty()) {
    std::string_view date = source.created.front();
    if (date.starts_with("at ")) date.remove_prefix(3);
    o.date = date;
  }
  // The caller's framing wins over the source's; with neither, the default of WriteOptions stands.
  if (choice.framing)
    o.framing = choice.framing;
  else if (!source.framing.empty())
    o.framing = ParseFraming(source.framing);
  o.storage = choice.storage;
  return o;
}

}  // namespace

HarSink::HarSink(const std::string& out, const ConvertChoice& choice, const SourceHistory& source)
    : storage_(choice.storage) {
  const WriteOptions o = Options(choice, source);
  Guarded(out, [&] {
    if (source.history.empty()) {
      writer_.emplace(out, o);
    } else {
      BuildOptions reserved;
      reserved.reserved_name = true;
      const Header history = Header::strings("XXHS", "File History", source.history, 60, reserved);
      writer_.emplace(out, o, history);
    }
  });
}

void HarSink::add(const Header& h, std::string_view stored) {
  Storage s = storage_;
  // Settled per header, so storage_ stays keep for the next one; any stored text but the two known
  // ones means automatic.
  if (s == Storage::keep)
    s = stored == "SPSE" ? Storage::sparse : stored == "FULL" ? Storage::full : Storage::automatic;
  Guarded("header \"" + latin1_to_utf8(h.name()) + "\"", [&] { writer_->add(h, s); });
}

void HarSink::commit() {
  Guarded("", [&] { writer_->commit(); });
}

SourceReader SourceReaderFor(std::string_view in) {
#ifdef HAR_HAVE_NETCDF
  // The match is case-sensitive: "a.NC" gives null.
  if (in.ends_with(".nc")) return &ReadNetcdf;
#endif
#ifdef HAR_HAVE_SQLITE
  if (in.ends_with(".sqlite")) return &ReadSqlite;
#endif
  (void)in;
  return nullptr;
}

std::string SourceText(std::string_view utf8, std::string_view what, std::size_t max_chars) {
  // A Latin-1 character takes at most two bytes of UTF-8.
  if (utf8.size() > 2 * max_chars)
    throw Failure(std::string(what) + " is longer than " + std::to_string(max_chars) + " characters");
  std::string latin1;
  if (!utf8_to_latin1(utf8, latin1))
    throw Failure(std::string(what) + " holds a character that a header array file cannot hold (it is not Latin-1)");
  // Still needed after the byte check: with max_chars 12, 24 ASCII bytes pass that one but make 24
  // characters.
  if (latin1.size() > max_chars)
    throw Failure(std::string(what) + " is longer than " + std::to_string(max_chars) + " characters");
  return latin1;
}

std::size_t CheckedCount(const std::vector<std::size_t>& sizes, const std::string& what) {
  std::size_t count = 1;
  // Zeros go first: {300000000, 0} counts 0 instead of failing, and the division below never meets
  // a zero.
  for (const std::size_t n : sizes) {
    if (n == 0) return 0;
  }
  for (const std::size_t n : sizes) {
    // Dividing keeps the product from overflowing: for {20000, 20000}, 268435455 / 20000 is 13421,
    // less than count, so it is refused unmultiplied.
    if (n > kMaxValues || count > kMaxValues / n)
      throw Failure(what + " " + ShapeText(sizes) + " is over the " + std::to_string(kMaxValues) +
                    " values a header holds");
    count *= n;
  }
  return count;
}

}  // namespace korvast::har::tool
