// What the C++ interface reads from a file, as JSON, for the Python tests to
// check the module against: every header (history headers included) with its
// texts, shape, sets, and values in file order (reals as their bit patterns,
// so that the comparison is exact). Texts are written byte for byte as
// Latin-1 code points, as the module shows them.
//
//   har_pydump FILE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <korvast/har/api/har_api.h>
#include <nlohmann/json.hpp>

using korvast::har::Header;
using korvast::har::Kind;
using Json = nlohmann::ordered_json;

namespace {

std::string Latin1(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

Json Dump(const Header& h) {
  Json j;
  j["name"] = Latin1(h.name());
  j["description"] = Latin1(h.description());
  j["type"] = Latin1(h.type());
  j["kind"] = std::string(to_string(h.kind()));
  j["storage"] = Latin1(h.storage());
  j["shape"] = h.shape();
  Json sets = Json::array();
  for (const auto& d : h.dims()) {
    Json elements = nullptr;
    if (!d.elements.empty()) {
      elements = Json::array();
      for (const auto& e : d.elements) elements.push_back(Latin1(e));
    }
    sets.push_back(Json::array({Latin1(d.set), elements}));
  }
  j["sets"] = sets;
  Json values = Json::array();
  switch (h.kind()) {
    case Kind::Strings:
      for (const auto& s : h.strings()) values.push_back(Latin1(s));
      break;
    case Kind::Integers:
      for (const std::int32_t v : h.integers()) values.push_back(v);
      break;
    case Kind::Reals:
      for (const float v : h.reals()) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        values.push_back(bits);
      }
      break;
  }
  j["values"] = values;
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: har_pydump FILE\n");
    return 2;
  }
  try {
    const auto f = korvast::har::File::read(argv[1]);
    Json out;
    out["framing"] = std::string(korvast::har::to_string(f.framing()));
    out["headers"] = Json::array();
    for (const Header& h : f) out["headers"].push_back(Dump(h));
    out["history"] = Json::array();
    for (const Header& h : f.history()) out["history"].push_back(Dump(h));
    std::cout << out.dump() << "\n";
  } catch (const korvast::har::Error& e) {
    std::cout << Json({{"error", Latin1(e.what())}, {"classic", Latin1(e.classic())}}).dump() << "\n";
  } catch (const std::exception& e) {
    std::cout << Json({{"error", Latin1(e.what())}, {"classic", Latin1(e.what())}}).dump() << "\n";
  }
  return 0;
}
