// Maps of set elements to groups: read from CSV text or from "1C" headers.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "api/aggregate.h"
#include "api/detail/internal.h"
#include "api/detail/workbench.h"
#include "api/file.h"
#include "api/text.h"

namespace korvast::har {

namespace {

using detail::Q;
using detail::Refuse;

// The line number counts from 1 and includes blank lines, so it matches what a text editor shows.
[[noreturn]] void LineFault(std::size_t line, const std::string& what) {
  Refuse("map line " + std::to_string(line) + ": " + what);
}

// The result is a view into the caller's text and lives no longer than that text. Only spaces and
// tabs go; a carriage return stays.
std::string_view Stripped(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The fields of one line: split at commas outside double quotes, each
// stripped of blanks and unquoted.
std::vector<std::string> Fields(std::string_view line, std::size_t number) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      // Inside quotes a comma is plain text and a doubled quote stands for one, so "a,""b""" gives
      // a,"b". Blanks within the quotes are kept.
      while (true) {
        if (i >= line.size()) LineFault(number, "a quote is not closed");
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && line[i] != ',') LineFault(number, "text after a closing quote");
    } else {
      // Without a further comma, find returns npos, and min turns that into the end of the line.
      const std::size_t comma = std::min(line.find(',', i), line.size());
      const std::string_view raw = line.substr(i, comma - i);
      if (raw.find('"') != std::string_view::npos) LineFault(number, "a quote inside a field that is not quoted");
      field = std::string(Stripped(raw));
      i = comma;
    }
    fields.push_back(std::move(field));
    // Checked inside the loop, so a caller gets one or two fields and never more.
    if (fields.size() > 2) LineFault(number, "more than two fields (element,group)");
    // The end is tested before the comma is skipped, so "a," goes round once more and yields a
    // second, empty field, which Name then refuses as an empty group.
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

std::string Name(const std::string& utf8, std::size_t number, std::string_view what) {
  if (utf8.empty()) LineFault(number, "the " + std::string(what) + " is empty");
  std::string latin1;
  if (!utf8_to_latin1(utf8, latin1))
    LineFault(number, "the " + std::string(what) + " is not UTF-8 text of Latin-1 characters");
  for (const char c : latin1)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      LineFault(number, "the " + std::string(what) + " holds a control character");
  // The length is taken after conversion, where each character is one byte: an accented letter
  // counts once here although it takes two bytes in UTF-8.
  if (latin1.size() > 12) LineFault(number, "the " + std::string(what) + " " + Q(utf8) + " is over 12 characters");
  return latin1;
}

bool IsTitle(const std::vector<std::string>& f) {
  return f.size() == 2 && detail::SetKey(f[0]) == "ELEMENT" && detail::SetKey(f[1]) == "GROUP";
}

}  // namespace

std::vector<MapEntry> read_mapping_csv(std::string_view text) {
  // A byte order mark left in place would become part of the first field, and a title line would
  // no longer be recognised.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<MapEntry> entries;
  std::unordered_map<std::string, std::size_t> line_of;
  std::size_t number = 0;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; then end equals the size, and end + 1 would run past the
    // text.
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    // Files with CRLF line ends leave a carriage return here, which would otherwise count as a
    // control character in the group name or as text after a closing quote.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Stripped(line).empty()) continue;
    const std::vector<std::string> f = Fields(line, number);
    // Only the first line that is not blank can be a title; the same words further down are taken
    // as an ordinary entry.
    const bool title = first && IsTitle(f);
    first = false;
    if (title) continue;
    if (f.size() != 2) LineFault(number, "one field where two are needed (element,group)");
    MapEntry e{Name(f[0], number, "element"), Name(f[1], number, "group")};
    // On a duplicate, emplace leaves the stored line number alone, so the message can name the
    // earlier line. Names are compared exactly, so "a" and "A" are two elements.
    if (const auto [it, fresh] = line_of.emplace(e.element, number); !fresh)
      LineFault(number, "element " + Q(f[0]) + " is named twice (also on line " + std::to_string(it->second) + ")");
    entries.push_back(std::move(e));
  }
  // Text that is empty, blank or just a title ends up here.
  if (entries.empty()) Refuse("the map names no element");
  return entries;
}

// Without elements the groups go to in_order, to be matched by position; with elements, string i
// of one header is paired with string i of the other in entries.
Mapping mapping_from_header(std::string_view set, const Header& groups, const Header* elements) {
  const auto strings = [](const Header& h) {
    if (h.kind() != Kind::Strings) Refuse("map header " + Q(h.name()) + " is not a header of strings (1C)");
    std::vector<std::string> s;
    // Trimming comes first so that a string of blanks counts as empty in the check of the groups
    // below.
    for (const std::string& v : h.strings()) s.push_back(detail::Trimmed(v));
    return s;
  };
  Mapping m;
  m.set = std::string(set);
  m.source = "header " + Q(groups.name());
  const std::vector<std::string> g = strings(groups);
  for (std::size_t i = 0; i < g.size(); ++i)
    if (g[i].empty()) Refuse("map header " + Q(groups.name()) + ": string " + std::to_string(i + 1) + " is empty");
  if (elements == nullptr) {
    m.in_order = g;
    return m;
  }
  const std::vector<std::string> e = strings(*elements);
  // This must precede the pairing loop, which indexes g by positions of e.
  if (e.size() != g.size())
    Refuse("map header " + Q(groups.name()) + " has " + std::to_string(g.size()) + " groups for the " +
           std::to_string(e.size()) + " elements of " + Q(elements->name()));
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (!seen.emplace(e[i], i).second)
      Refuse("map header " + Q(elements->name()) + ": element " + Q(e[i]) + " is named twice");
    m.entries.push_back({e[i], g[i]});
  }
  return m;
}

Mapping load_mapping(std::string_view set, const std::string& source, std::string_view elements) {
  // The last colon splits file from header: in "a.har:MAPS" it is at 5, and the four characters
  // before it are ".har". In "C:\m.csv" it is at 1, too early for an extension, so the whole text
  // is taken as a CSV path.
  const std::size_t colon = source.rfind(':');
  std::string ext = colon != std::string::npos && colon >= 4 ? source.substr(colon - 4, 4) : "";
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes of a UTF-8 path can give.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  try {
    if (ext == ".har") {
      const File f = File::read(source.substr(0, colon));
      Mapping m = mapping_from_header(set, f[source.substr(colon + 1)], elements.empty() ? nullptr : &f[elements]);
      // Replaces the header-only source text set by mapping_from_header with the full one the
      // caller gave.
      m.source = source;
      return m;
    }
    if (!elements.empty()) Refuse("a list of elements goes with a map of FILE.har:HEAD only");
    // The path is UTF-8 on every platform.
    std::ifstream in(std::filesystem::path(std::u8string(source.begin(), source.end())), std::ios::binary);
    if (!in) Refuse("cannot be opened");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Refuse("cannot be read");
    Mapping m;
    m.set = std::string(set);
    m.entries = read_mapping_csv(text);
    m.source = source;
    return m;
  } catch (const Error& e) {
    // Puts the source in front of messages that know only a line or a header; exceptions of other
    // types pass through unchanged.
    throw Error(source + ": " + e.what());
  }
}

}  // namespace korvast::har
