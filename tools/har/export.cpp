// har export: headers to long-form CSV (one file, or one per header in a
// directory), to JSON or to an xlsx workbook.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "harfile/harfile.h"
#include "tools/har/commands.h"
#include "tools/har/common.h"
#include "tools/har/csv.h"
#include "tools/har/headercsv.h"
#include "tools/har/progress.h"
#include "tools/har/xlsx.h"

namespace korvast::har::tool {

namespace {

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The headers to export: those named, in the order given, or every one.
std::vector<const Header*> Chosen(const File& file, const std::string& path, const std::vector<std::string>& names) {
  std::vector<const Header*> out;
  if (names.empty()) {
    for (const Header& h : file) out.push_back(&h);
  } else {
    for (const std::string& n : names) out.push_back(&FindHeader(file, path, n));
  }
  return out;
}

// A header name as a file name, refused where it could leave the directory
// or hide: it must be letters, digits and _-@#$%&+ only, not starting with
// a dot.
std::string SafeFileStem(const std::string& name) {
  bool ok = !name.empty();
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("_-@#$%&+").find(c) != std::string_view::npos;
    ok = ok && plain;
  }
  if (!ok) throw Failure("header \"" + name + "\" cannot be used as a file name");
  return name;
}

nlohmann::ordered_json ValueJson(float v) {
  if (!std::isfinite(v)) return nullptr;
  // Through the shortest text, so the JSON shows the float's own digits.
  return std::strtod(FloatText(v).c_str(), nullptr);
}

nlohmann::ordered_json HeaderJson(const Header& h) {
  nlohmann::ordered_json sets = nlohmann::ordered_json::array();
  nlohmann::ordered_json elements = nlohmann::ordered_json::array();
  for (const Dim& d : h.dims()) {
    sets.push_back(d.set);
    elements.push_back(d.elements);
  }
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  switch (HeadKind(h.type())) {
    case THeadKind::Strings:
      for (const std::string& s : h.strings()) values.push_back(s);
      break;
    case THeadKind::Integers:
      for (const std::int32_t v : h.integers()) values.push_back(v);
      break;
    case THeadKind::RealLabelled:
    case THeadKind::RealPlain:
    case THeadKind::RealMatrix:
    case THeadKind::Unknown:
      for (const float v : h.reals()) values.push_back(ValueJson(v));
      break;
  }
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

int RunExport(const std::string& path, const std::vector<std::string>& names, const std::string& target,
              std::ostream& out) {
  const File file = OpenFile(path);
  const std::vector<const Header*> headers = Chosen(file, path, names);
  LoadValues(headers, path);
  std::error_code ec;
  // A directory: one that exists, a path ending in a slash, or a new path
  // without an extension.
  const bool is_dir = std::filesystem::is_directory(target, ec) || EndsWith(target, "/") ||
                      (!std::filesystem::exists(target, ec) && !std::filesystem::path(target).has_extension());
  if (target == "-" || EndsWith(target, ".csv")) {
    if (headers.size() != 1)
      throw Failure("a CSV holds exactly one header: name one (the file has " + std::to_string(file.size()) + ")");
    WriteText(target, HeaderCsv(*headers[0]), out);
  } else if (is_dir) {
    // Every name is checked and every value read first, so that a bad
    // header leaves the directory alone. The texts are made one at a time:
    // together they can be several times the size of the file.
    std::vector<std::string> files;
    for (const Header* h : headers)
      files.push_back((std::filesystem::path(target) / (SafeFileStem(h->name()) + ".csv")).string());
    Guarded(path, [&] {
      for (const Header* h : headers) (void)h->record();
    });
    std::filesystem::create_directories(target, ec);
    if (ec) throw Failure(target + ": cannot make the directory: " + ec.message());
    for (std::size_t i = 0; i < headers.size(); ++i) WriteText(files[i], HeaderCsv(*headers[i]), out);
  } else if (EndsWith(target, ".json")) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const Header* h : headers) all.push_back(HeaderJson(*h));
    WriteText(target, all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", out);
  } else if (EndsWith(target, ".xlsx")) {
    WriteXlsx(headers, target);
  } else {
    throw Failure(target + ": the output must end in .csv, .json or .xlsx, be a directory (new ones: no extension), or be - "
                  "(standard output)");
  }
  return kOk;
}

}  // namespace korvast::har::tool
