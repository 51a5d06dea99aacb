// The inputs and the floors of the modeller's rows of scripts/bench.sh
// (bench/workbench_bench.py): har aggregate, stack and diff --summary, each
// against reading the files it reads.
//
//   workbench_bench make OUT MIB REGIONS SEED   a file of about MIB MiB of real
//       arrays of 16 MiB each over REG (REGIONS elements "r000", ...), COM (50)
//       and an unlabelled third dimension, values from SEED
//   workbench_bench map OUT REGIONS GROUPS      a CSV mapping the regions onto
//       GROUPS groups ("g00", ...)
//   workbench_bench read FILE...                File::read of each file in turn,
//       one value of each header touched: reading the files
//   workbench_bench copy OUT FILE...            the files' bytes one after the
//       other into OUT with read() and write() (not flushed to disk): reading
//       them and writing as many bytes
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "api/har_api.h"

namespace {

using namespace korvast::har;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "workbench_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string Name(const char* prefix, std::size_t i, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%0*zu", prefix, width, i);
  return buf;
}

void Make(const std::string& out, std::size_t mib, std::size_t regions, unsigned seed) {
  constexpr std::size_t kCom = 50, kHeaderBytes = std::size_t{16} << 20;
  const std::size_t third = std::max<std::size_t>(1, kHeaderBytes / 4 / (regions * kCom));
  const std::size_t headers = std::max<std::size_t>(1, (mib << 20) / (4 * regions * kCom * third));
  Dim reg{"REG", {}}, com{"COM", {}}, year{"", {}};
  for (std::size_t i = 0; i < regions; ++i) reg.elements.push_back(Name("r", i, 3));
  for (std::size_t i = 0; i < kCom; ++i) com.elements.push_back(Name("c", i, 2));
  std::mt19937 rng(seed);
  std::lognormal_distribution<float> value(0.0f, 2.0f);
  WriteOptions o;
  o.durable = false;
  Writer w(out, o);
  for (std::size_t h = 0; h < headers; ++h) {
    const auto fill = [&](std::span<float> v) {
      for (float& x : v) x = value(rng);
    };
    w.add(Header::reals_in_place(Name("H", h, 3), "benchmark array", {regions, kCom, third}, fill, {reg, com, year}));
  }
  w.commit();
}

void Map(const std::string& out, std::size_t regions, std::size_t groups) {
  std::FILE* f = std::fopen(out.c_str(), "w");
  if (f == nullptr) Die("open " + out);
  std::fprintf(f, "element,group\n");
  for (std::size_t i = 0; i < regions; ++i) std::fprintf(f, "r%03zu,g%02zu\n", i, i * groups / regions);
  std::fclose(f);
}

void Read(const std::vector<std::string>& paths) {
  double sum = 0;
  for (const std::string& p : paths) {
    const File f = File::read(p);
    for (const Header& h : f)
      if (h.is_real() && h.size() > 0) sum += h.reals()[0];
  }
  if (sum == -1) std::puts("");  // the values are used
}

void Copy(const std::string& out, const std::vector<std::string>& paths) {
  const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (to < 0) Die("create " + out);
  std::vector<char> buf(std::size_t{1} << 20);
  for (const std::string& p : paths) {
    const int from = ::open(p.c_str(), O_RDONLY);
    if (from < 0) Die("open " + p);
    for (;;) {
      const ssize_t n = ::read(from, buf.data(), buf.size());
      if (n < 0) Die("read " + p);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
        if (w <= 0) Die("write " + out);
        done += w;
      }
    }
    ::close(from);
  }
  if (::close(to) != 0) Die("close " + out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> A(argv + 1, argv + argc);
  if (A.size() == 5 && A[0] == "make")
    Make(A[1], std::strtoull(A[2].c_str(), nullptr, 10), std::strtoull(A[3].c_str(), nullptr, 10),
         static_cast<unsigned>(std::strtoul(A[4].c_str(), nullptr, 10)));
  else if (A.size() == 4 && A[0] == "map")
    Map(A[1], std::strtoull(A[2].c_str(), nullptr, 10), std::strtoull(A[3].c_str(), nullptr, 10));
  else if (A.size() >= 2 && A[0] == "read")
    Read({A.begin() + 1, A.end()});
  else if (A.size() >= 3 && A[0] == "copy")
    Copy(A[1], {A.begin() + 2, A.end()});
  else
    Die("usage: workbench_bench make OUT MIB REGIONS SEED | map OUT REGIONS GROUPS | read FILE... | copy OUT FILE...");
  return 0;
}
