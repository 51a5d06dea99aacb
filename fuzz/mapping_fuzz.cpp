// The mapping reader of har aggregate on arbitrary text: it either gives a
// map or refuses with a text. A map it gives has at least one entry, every
// element and group of 1 to 12 characters, no element twice; written again
// as CSV (every field quoted, lines ended by CR LF, a title first) it reads
// back the same.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/aggregate.h"
#include "api/error.h"
#include "api/text.h"

using namespace korvast::har;

namespace mappingfuzz {

std::string Quoted(const std::string& latin1) {
  std::string s = "\"";
  for (const char c : latin1_to_utf8(latin1)) s += c == '"' ? std::string("\"\"") : std::string(1, c);
  return s + "\"";
}

}  // namespace mappingfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<MapEntry> map;
  try {
    map = read_mapping_csv(text);
  } catch (const Error& e) {
    if (std::string_view(e.what()).empty()) __builtin_trap();
    return 0;
  }
  if (map.empty()) __builtin_trap();
  std::unordered_set<std::string> elements;
  std::string again = "element,group\r\n";
  for (const MapEntry& m : map) {
    if (m.element.empty() || m.element.size() > 12 || m.group.empty() || m.group.size() > 12) __builtin_trap();
    if (!elements.insert(m.element).second) __builtin_trap();
    again += mappingfuzz::Quoted(m.element) + "," + mappingfuzz::Quoted(m.group) + "\r\n";
  }
  std::vector<MapEntry> back;
  try {
    back = read_mapping_csv(again);
  } catch (const Error&) {
    __builtin_trap();
  }
  if (back.size() != map.size()) __builtin_trap();
  for (std::size_t i = 0; i < map.size(); ++i)
    if (back[i].element != map[i].element || back[i].group != map[i].group) __builtin_trap();
  return 0;
}
