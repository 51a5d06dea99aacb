// Reading records with GetLaheyRec against plain read() of the same bytes.
//
// Writes a 256 MB file of 28,000-byte records (after one 4-byte name
// record) in each framing into a
// temporary directory, warms the page cache, then times, in alternation,
// reading every record with GetLaheyRec and reading the whole file with
// read() in 1 MiB chunks. Prints the best elapsed and CPU time of each and
// their ratios, and removes the files. Usage: recfile_bench [repetitions]
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "recfile/recfile.h"

using namespace korvast::har;

namespace {

constexpr std::int64_t kFileBytes = std::int64_t{256} << 20;
constexpr std::int32_t kRecLen = 28000;
constexpr std::int64_t kChunk = std::int64_t{1} << 20;

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of this thread, user and system: on a machine shared with other
// work it is steadier than the elapsed time.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double Wall = 1e9, Cpu = 1e9;
  template <class Fn>
  void Run(Fn fn) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuSeconds();
    fn();
    Cpu = std::min(Cpu, CpuSeconds() - c0);
    Wall = std::min(Wall, Seconds(t0));
  }
};

std::string gDir;  // the temporary directory, removed on every way out

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "recfile_bench: %s\n", what.c_str());
  if (!gDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  }
  std::exit(1);
}

std::int64_t WriteFile(const std::string& path, TFileFlavour fl) {
  std::vector<std::uint8_t> rec(kRecLen);
  TLaheyFile F;
  std::string err;
  if (!CreateLaheyFile(F, path, fl, err)) Die(err);
  // A header array file begins with a 4-byte name record.
  if (!WriteLaheyRec(F, "BNCH", 4, fl, err)) Die(err);
  std::int64_t n = kFileBytes / kRecLen;
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < rec.size(); k += 512) rec[k] = static_cast<std::uint8_t>(i + k);
    if (!WriteLaheyRec(F, rec.data(), kRecLen, fl, err)) Die(err);
  }
  if (!F.CloseChecked()) Die("close " + path);
  return n + 1;
}

// Every record through the record layer; returns a checksum so that nothing is optimised away.
std::uint64_t ReadRecords(const std::string& path, std::int64_t expect, std::uint8_t* buf) {
  TLaheyFile F;
  TFileFlavour fl;
  std::string err;
  if (!OpenLaheyFile(F, path, fl, err)) Die(err);
  std::uint64_t sum = 0;
  std::int64_t n = 0;
  while (!F.Eof()) {
    std::int32_t len = 0;
    if (!GetLaheyRec(F, buf, len, fl, err)) Die(err);
    sum += buf[0] + buf[len - 1];
    ++n;
  }
  F.Close();
  if (n != expect) Die("record count");
  return sum;
}

std::uint64_t ReadPlain(const std::string& path, std::uint8_t* buf) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Die("open " + path);
  std::uint64_t sum = 0;
  for (;;) {
    ssize_t r = ::read(fd, buf, kChunk);
    if (r < 0) Die("read " + path);
    if (r == 0) break;
    sum += buf[0] + buf[r - 1];
  }
  ::close(fd);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 7;
  if (reps < 1) reps = 1;

  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/recfile-bench-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) Die("mkdtemp");
  const std::string dir = name.data();
  gDir = dir;
  // The settings of this run live in its scratch directory, never the user's.
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  MemoryModuleStart();
  RecFileModuleStart();

  std::vector<std::uint8_t> recBuf(MaxRecLen), chunk(kChunk);
  std::uint64_t sink = 0;
  std::printf("records of %d bytes, file of %lld MB, best of %d runs (warm page cache)\n", kRecLen,
              static_cast<long long>(kFileBytes >> 20), reps);
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    const std::string path = dir + (fl == FlavourLahey ? "/old.har" : "/new.har");
    auto t0 = std::chrono::steady_clock::now();
    std::int64_t n = WriteFile(path, fl);
    double write = Seconds(t0);
    sink += ReadPlain(path, chunk.data()) + ReadRecords(path, n, recBuf.data());  // warm-up
    Timing rec, plain;
    for (int r = 0; r < reps; ++r) {
      rec.Run([&] { sink += ReadRecords(path, n, recBuf.data()); });
      plain.Run([&] { sink += ReadPlain(path, chunk.data()); });
    }
    double mb = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    std::printf("%-12s write %6.1f ms\n", FlavourNames[fl], write * 1e3);
    std::printf("  elapsed: GetLaheyRec %6.1f ms (%5.0f MB/s), read() 1 MiB %6.1f ms (%5.0f MB/s), ratio %.2f\n",
                rec.Wall * 1e3, mb / rec.Wall, plain.Wall * 1e3, mb / plain.Wall, rec.Wall / plain.Wall);
    std::printf("  cpu:     GetLaheyRec %6.1f ms, read() 1 MiB %6.1f ms, ratio %.2f\n", rec.Cpu * 1e3,
                plain.Cpu * 1e3, rec.Cpu / plain.Cpu);
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
  RecFileModuleStop();
  MemoryModuleStop();
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
