// har export to JSON: an array of one object per header, written a block at
// a time in the layout of nlohmann::json's dump(2) of the same array.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tools/har/common.h"
#include "tools/har/formats/exportformats.h"
#include "tools/har/exportout.h"
#include "tools/har/formats/jsonwrite.h"

namespace korvast::har::tool {

namespace {

void Indent(std::string& buf, int level) { buf.append(static_cast<std::size_t>(level) * 2, ' '); }

void Text(std::string& buf, std::string_view latin1) { buf += nlohmann::json(latin1_to_utf8(latin1)).dump(); }

void Real(std::string& buf, float v) {
  if (!std::isfinite(v)) {
    buf += "null";
    return;
  }
  // Through the shortest text, so the JSON shows the float's own digits.
  char text[48];
  const auto r = std::to_chars(text, text + sizeof text, v);
  *r.ptr = '\0';
  char out[64];
  char* end = nlohmann::detail::to_chars(out, out + sizeof out, std::strtod(text, nullptr));
  buf.append(out, end);
}

// An array at the given level of indentation: "[]" when empty, else each
// item on its own line.
template <typename Item>
void Array(TextOut& out, int level, std::size_t n, const Item& item) {
  std::string& buf = out.buffer();
  if (n == 0) {
    buf += "[]";
    return;
  }
  buf += "[\n";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) buf += ",\n";
    Indent(buf, level + 1);
    item(i);
    out.flow();
  }
  buf += '\n';
  Indent(buf, level);
  buf += ']';
}

void Key(std::string& buf, std::string_view key, bool first = false) {
  if (!first) buf += ",\n";
  Indent(buf, 2);
  ((buf += '"') += key) += "\": ";
}

void HeaderJson(const Header& h, TextOut& out) {
  std::string& buf = out.buffer();
  const std::vector<Dim> dims = h.dims();
  const std::vector<std::size_t> shape = h.shape();
  buf += "{\n";
  Key(buf, "name", true);
  Text(buf, h.name());
  Key(buf, "type");
  Text(buf, h.type());
  Key(buf, "storage");
  Text(buf, h.storage());
  Key(buf, "description");
  Text(buf, h.description());
  Key(buf, "shape");
  Array(out, 2, shape.size(), [&](std::size_t i) { buf += std::to_string(shape[i]); });
  Key(buf, "sets");
  Array(out, 2, dims.size(), [&](std::size_t i) { Text(buf, dims[i].set); });
  Key(buf, "elements");
  Array(out, 2, dims.size(), [&](std::size_t i) {
    const std::vector<std::string>& e = dims[i].elements;
    Array(out, 3, e.size(), [&](std::size_t j) { Text(buf, e[j]); });
  });
  Key(buf, "values");
  switch (h.kind()) {
    case Kind::Strings: {
      const std::span<const std::string> v = h.strings();
      Array(out, 2, v.size(), [&](std::size_t i) { Text(buf, v[i]); });
      break;
    }
    case Kind::Integers: {
      const std::span<const std::int32_t> v = h.integers();
      Array(out, 2, v.size(), [&](std::size_t i) {
        char text[16];
        buf.append(text, std::to_chars(text, text + sizeof text, v[i]).ptr);
      });
      break;
    }
    case Kind::Reals: {
      // A sparse array from its entries, zeros written between them.
      RealValues v(h);
      Array(out, 2, v.size(), [&](std::size_t i) { Real(buf, v.at(i)); });
      break;
    }
  }
  buf += "\n  }";
}

}  // namespace

void WriteHeadersJson(std::span<const Header* const> headers, TextOut& out) {
  Array(out, 0, headers.size(), [&](std::size_t i) { HeaderJson(*headers[i], out); });
  out.buffer() += '\n';
}

void WriteJson(const ExportJob& job) {
  TextOut out(job.target, job.out);
  WriteHeadersJson(job.headers, out);
  out.commit();
}

}  // namespace korvast::har::tool
