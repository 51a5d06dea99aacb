// har export to JSON: an array of one object per header.
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tools/har/common.h"
#include "tools/har/exportformats.h"

namespace korvast::har::tool {

namespace {

// JSON has no NaN or infinity, so those become null. A float 0.1 widened directly to double would
// print as 0.10000000149011612, while the double read from "0.1" prints as 0.1.
nlohmann::ordered_json ValueJson(float v) {
  if (!std::isfinite(v)) return nullptr;
  // Through the shortest text, so the JSON shows the float's own digits.
  return std::strtod(FloatText(v).c_str(), nullptr);
}

// sets and elements get one entry per dimension, even when a name or list is empty, so both line
// up with shape. values is a flat list whatever the rank.
nlohmann::ordered_json HeaderJson(const Header& h) {
  nlohmann::ordered_json sets = nlohmann::ordered_json::array();
  nlohmann::ordered_json elements = nlohmann::ordered_json::array();
  for (const Dim& d : h.dims()) {
    sets.push_back(d.set);
    elements.push_back(d.elements);
  }
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  switch (h.kind()) {
    case Kind::Strings:
      for (const std::string& s : h.strings()) values.push_back(s);
      break;
    case Kind::Integers:
      for (const std::int32_t v : h.integers()) values.push_back(v);
      break;
    case Kind::Reals:
      for (const float v : h.reals()) values.push_back(ValueJson(v));
      break;
  }
  // A list of pairs that each start with a string becomes an object, and ordered_json keeps the
  // keys in the order given here.
  return {{"name", h.name()},
          {"type", std::string(h.type())},
          {"storage", std::string(h.storage())},
          {"description", std::string(h.description())},
          {"shape", h.shape()},
          {"sets", sets},
          {"elements", elements},
          {"values", values}};
}

}  // namespace

// The whole array is built before WriteText is called, so a failure while converting a header
// happens before any output. No headers give an empty array.
void WriteJson(const ExportJob& job) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const Header* h : job.headers) all.push_back(HeaderJson(*h));
  WriteText(job.target, all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", job.out);
}

}  // namespace korvast::har::tool
