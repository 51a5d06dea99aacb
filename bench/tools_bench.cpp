// The floors the har tool's rows of scripts/bench.sh are measured against
// (bench/tools_bench.py), and the second file its diff row compares.
//
//   tools_bench tocsv FILE HEADER OUT   the long-form CSV of a header without
//       labels ("dim1,dim2,...,value", one row per value), formatted with
//       std::to_chars into a 1 MiB block and written with write(): what
//       har export must at least do to write the same bytes
//   tools_bench readboth A B            File::read of both files, one value
//       of each touched
//   tools_bench perturb IN OUT STEP     a copy of IN whose every STEP-th real
//       value of each header is changed
//   tools_bench make OUT SIDE           a file of one SIDE x SIDE real array
//       "1MAR" (no labels), values as table_bench's array
//   tools_bench raw FILE HEADER OUT     the values of a real header as raw
//       4-byte floats (for numpy)
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/har_api.h"

namespace {

using korvast::har::File;
using korvast::har::Header;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "tools_bench: %s\n", what.c_str());
  std::exit(1);
}

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) Die("write");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void ToCsv(const std::string& path, const std::string& name, const std::string& out) {
  const File f = File::read(path);
  const Header& h = f[name];
  const std::vector<std::size_t> shape = h.shape();
  const std::span<const float> values = h.reals();
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die("open " + out);
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<char> block(kBlock + 256);
  char* p = block.data();
  for (std::size_t k = 0; k < shape.size(); ++k) p += std::snprintf(p, 16, "dim%zu,", k + 1);
  p += std::snprintf(p, 16, "value\r\n");
  std::vector<std::size_t> index(shape.size(), 0);
  for (const float v : values) {
    for (std::size_t k = 0; k < shape.size(); ++k) {
      p = std::to_chars(p, p + 24, index[k] + 1).ptr;
      *p++ = ',';
    }
    p = std::to_chars(p, p + 48, v).ptr;
    *p++ = '\r';
    *p++ = '\n';
    for (std::size_t k = 0; k < shape.size() && ++index[k] == shape[k]; ++k) index[k] = 0;
    if (static_cast<std::size_t>(p - block.data()) >= kBlock) {
      WriteAll(fd, block.data(), static_cast<std::size_t>(p - block.data()));
      p = block.data();
    }
  }
  WriteAll(fd, block.data(), static_cast<std::size_t>(p - block.data()));
  if (close(fd) != 0) Die("close " + out);
}

void ReadBoth(const std::string& a, const std::string& b) {
  const File fa = File::read(a);
  const File fb = File::read(b);
  float sink = 0;
  for (const File* f : {&fa, &fb})
    for (const Header& h : *f)
      if (h.kind() == korvast::har::Kind::Reals && !h.reals().empty()) sink += h.reals().back();
  if (sink == -1.0f) Die("unlikely");
}

void Perturb(const std::string& in, const std::string& out, std::size_t step) {
  const File f = File::read(in);
  korvast::har::Writer w(out);
  for (const Header& h : f) {
    if (h.kind() != korvast::har::Kind::Reals) {
      w.add(h);
      continue;
    }
    std::vector<float> v(h.reals().begin(), h.reals().end());
    for (std::size_t i = step / 2; i < v.size(); i += step) v[i] += 0.5f + static_cast<float>(i % 7);
    w.add(Header::reals(h.name(), h.description(), h.shape(), v, h.dims()));
  }
  w.commit();
}

void Make(const std::string& out, std::size_t side) {
  std::vector<float> v(side * side);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 997) * 0.25f + 1.0f;
  korvast::har::Writer w(out);
  w.add(Header::reals("1MAR", "benchmark array", {side, side}, v));
  w.commit();
}

void Raw(const std::string& path, const std::string& name, const std::string& out) {
  const File f = File::read(path);
  const std::span<const float> v = f[name].reals();
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die("open " + out);
  WriteAll(fd, reinterpret_cast<const char*>(v.data()), v.size_bytes());
  if (close(fd) != 0) Die("close " + out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> A(argv + 1, argv + argc);
  try {
    if (A.size() == 4 && A[0] == "tocsv") ToCsv(A[1], A[2], A[3]);
    else if (A.size() == 3 && A[0] == "readboth") ReadBoth(A[1], A[2]);
    else if (A.size() == 4 && A[0] == "perturb") Perturb(A[1], A[2], std::strtoull(A[3].c_str(), nullptr, 10));
    else if (A.size() == 3 && A[0] == "make") Make(A[1], std::strtoull(A[2].c_str(), nullptr, 10));
    else if (A.size() == 4 && A[0] == "raw") Raw(A[1], A[2], A[3]);
    else Die("usage: tools_bench tocsv FILE HEADER OUT | readboth A B | perturb IN OUT STEP | make OUT SIDE | raw FILE HEADER OUT");
  } catch (const std::exception& e) {
    Die(e.what());
  }
  return 0;
}
