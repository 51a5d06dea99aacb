/*
 * Supplies the tests with files, bytes and expected text, plus objects that undo their change when
 * they go out of scope. The byte builders work on plain vectors, so their results nest: text and
 * integers become record data, a framing function wraps it, and WriteFileBytes puts it on disk.
 * Reading and writing throw on failure, whereas the destructors pass an error_code so that a
 * failed cleanup stays silent.
 */
#include "support/testutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() : path_(MakeTempDir("hartest")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes Hex(const std::string& text) {
  Bytes out;
  // A high digit waits here for its partner, -1 meaning none; other characters are skipped without
  // resetting it, so "4 1" also gives 0x41.
  int nib = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nib < 0) {
      nib = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nib * 16 + v));
      nib = -1;
    }
  }
  if (nib >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string ToHex(const Bytes& data) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) s += ' ';
    s += d[data[i] >> 4];
    s += d[data[i] & 15];
  }
  return s;
}

std::string DataFile(const std::string& name) { return std::string(HAR_TEST_DATA_DIR_STR) + "/" + name; }

bool SummaryLines(const std::string& name, std::initializer_list<std::string_view> Kinds,
                  std::map<std::string, std::string>& out) {
  std::ifstream in(DataFile(name + ".summary"));
  if (!in) return false;
  std::string line, cur;
  while (std::getline(in, line)) {
    if (line.rfind("H ", 0) == 0) {
      // Names take four characters with blanks written as _, so "H M6__" files the lines after it
      // under "M6  ".
      cur = line.substr(2, 4);
      for (char& ch : cur) ch = ch == '_' ? ' ' : ch;
      continue;
    }
    for (std::string_view k : Kinds)
      if (line.rfind(k, 0) == 0) {
        out[cur] += line + "\n";
        break;
      }
  }
  return true;
}

std::string RealDataLines(const float* d, std::int64_t n, std::int64_t NBadReals) {
  long long count = 0;
  double sum = 0;
  for (std::int64_t i = 0; d != nullptr && i < n; ++i) {
    // NaN compares unequal to 0 and needs its own test; an infinity is counted but not summed, so
    // {0, 2, NaN, inf} gives count 2 and sum 2.
    count += d[i] != 0 && !std::isnan(d[i]);
    if (std::isfinite(d[i])) sum += d[i];
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9e", sum);
  return "R " + std::to_string(count) + " " + buf + "\nB " + std::to_string(NBadReals) + "\n";
}

// The two low bits of the first byte say how many bytes follow, the rest is the value, low byte
// first: 100 needs one extra byte, 100 * 4 + 1 = 401 = 0x191, stored as 91 01. Four bytes hold
// values below 2^30.
static Bytes Marker(std::uint64_t v) {
  int nextra = v < 64 ? 0 : v < 16384 ? 1 : v < 4194304 ? 2 : 3;
  std::uint64_t code = v * 4 + static_cast<std::uint64_t>(nextra);
  Bytes b;
  for (int i = 0; i <= nextra; ++i) b.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
  return b;
}

Bytes LaheyFrame(const Bytes& data) {
  Bytes lead = Marker(data.size());
  // The trailing marker counts the leading one too and is stored reversed, so reading backwards
  // meets its size bits first: 100 data bytes get the lead 91 01 and, for 102, the trail 01 99.
  Bytes trail = Marker(data.size() + lead.size());
  Bytes out = lead;
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), trail.rbegin(), trail.rend());
  return out;
}

Bytes LE32(std::int32_t v) {
  // Shifting the unsigned form gives the two's complement bytes of negative values: -1 becomes FF
  // FF FF FF.
  auto u = static_cast<std::uint32_t>(v);
  return Bytes{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 24)};
}

Bytes FujitsuFrame(const Bytes& data) {
  Bytes out = LE32(static_cast<std::int32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  Bytes len = LE32(static_cast<std::int32_t>(data.size()));
  out.insert(out.end(), len.begin(), len.end());
  return out;
}

Bytes LE32s(const std::vector<std::int32_t>& v) {
  Bytes out;
  for (std::int32_t x : v) Append(out, LE32(x));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Pad(std::string_view s, std::size_t w) {
  Bytes b = Str(s.substr(0, std::min(s.size(), w)));
  b.resize(w, ' ');
  return b;
}

std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float FromBits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The old directory is saved before the change, which applies to the whole process, other threads
// included.
ScopedCwd::ScopedCwd(const std::string& dir) : before_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(before_, ec);
}


}  // namespace testutil
