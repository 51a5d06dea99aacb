// har list: one line per header and the file's framing, or a JSON array.
#include <nlohmann/json.hpp>

#include "tools/har/commands.h"
#include "tools/har/common.h"

namespace korvast::har::tool {

namespace {

// Sets REG, unnamed, COM give "REG*-*COM", the dash keeping each dimension's place. When no
// dimension is named the result is empty, not a row of dashes.
std::string SetsText(const std::vector<Dim>& dims) {
  bool any = false;
  for (const Dim& d : dims) any = any || !d.set.empty();
  if (!any) return "";
  std::string s;
  for (std::size_t k = 0; k < dims.size(); ++k) s += (k ? "*" : "") + (dims[k].set.empty() ? "-" : dims[k].set);
  return s;
}

// Padded as Latin-1, a character a byte, then written as UTF-8.
void ListLine(const Header& h, std::ostream& out) {
  char line[96];
  // The widths are minimums, so long sets can fill the buffer; snprintf then cuts the line at 95
  // characters. The description is appended outside the buffer and is not cut. The temporary
  // strings behind c_str() live until this statement ends.
  std::snprintf(line, sizeof line, "%-4s  %-2s  %-4s  %-14s  %-30s  ", h.name().c_str(), std::string(h.type()).c_str(),
                std::string(h.storage()).c_str(), ShapeText(h.shape()).c_str(), SetsText(h.dims()).c_str());
  out << latin1_to_utf8(std::string(line) + std::string(h.description())) << '\n';
}

// Framing belongs to the file, so each object of one listing repeats the same value; the text form
// prints it once, at the end.
nlohmann::ordered_json HeaderJson(const Header& h, Framing framing) {
  nlohmann::ordered_json sets = nlohmann::ordered_json::array();
  // The file's texts are Latin-1; JSON is UTF-8.
  for (const Dim& d : h.dims()) sets.push_back(latin1_to_utf8(d.set));
  return {{"name", latin1_to_utf8(h.name())},
          {"type", latin1_to_utf8(h.type())},
          {"storage", latin1_to_utf8(h.storage())},
          {"shape", h.shape()},
          {"sets", sets},
          {"description", latin1_to_utf8(h.description())},
          {"framing", to_string(framing)}};
}

}  // namespace

int RunList(const std::string& path, bool json, std::ostream& out) {
  const File file = OpenFile(path);
  if (json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const Header& h : file) all.push_back(HeaderJson(h, file.framing()));
    out << all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return kOk;
  }
  for (const Header& h : file) ListLine(h, out);
  // Only the text form has this section, as the JSON branch has returned by now.
  if (!file.history().empty()) {
    out << "\nhistory:\n";
    for (const Header& h : file.history()) ListLine(h, out);
  }
  out << "\nframing: " << to_string(file.framing()) << '\n';
  return kOk;
}

}  // namespace korvast::har::tool
