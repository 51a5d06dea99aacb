// Writing large real arrays with WriteHarFile against plain write() of the
// same number of bytes, and a read-write round trip of a 256 MiB file
// against plain read() + write().
//
//   full:       64M-element array (8192 x 8192), full storage
//   sparse:     the same shape, 10% non-zero, written sparse (threshold 70)
//   round trip: ReadHarFile + WriteHarFile + FreeHarData of the full file
//
// Each write is measured in both modes of WriteHarFile: without syncing
// ("full", "sparse", and the round trip) against plain write(), and with
// syncing ("-sync": the data on disk before the rename, the directory after)
// against plain write() followed by the same fdatasync() of the file and
// fsync() of its directory.
//
// Files live in a fresh directory under /tmp, removed at the end. The
// ratios (best and median of the runs after the first) are printed after
// the benchmark table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/history.h"
#include "harfile/readfile.h"
#include "harfile/writefile.h"

using namespace korvast::har;

namespace {

constexpr std::int32_t kSide = 8192;  // 8192 x 8192 = 64M elements, 256 MiB of values

std::string gDir;
std::map<std::string, std::vector<double>> gTimes;  // seconds of every run per measurement

// The first run of each measurement warms the page cache up for files of
// its size (it takes several times as long as the others, for plain write()
// too) and is left out of the figures.
std::map<std::string, int> gRuns;
void Record(const std::string& Name, double Seconds) {
  if (std::getenv("HAR_BENCH_VERBOSE")) std::fprintf(stderr, "%s %.1f ms\n", Name.c_str(), 1e3 * Seconds);
  if (gRuns[Name]++ > 0) gTimes[Name].push_back(Seconds);
}

double Best(const std::string& Name) {
  const auto& v = gTimes[Name];
  return *std::min_element(v.begin(), v.end());
}
double Median(const std::string& Name) {
  std::vector<double> v = gTimes[Name];
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::int64_t FileSize(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Before each timed write: the target gone and no dirty pages left from the
// last one, so that every write meets the same page cache.
void Settle(const std::string& Path) {
  ::unlink(Path.c_str());
  ::sync();
}

// A file object with one 8192 x 8192 real array; Every-th value non-zero.
THarFile* MakeFile(int Every) {
  THarFile* HF = nullptr;
  THeadRec* H = nullptr;
  std::string err;
  TInt7 d{0, 1, 1, 1, 1, 1, kSide, kSide};
  if (!NewHarFile(HF, "write_bench", "now", false, false, err) ||
      !CreateUnLabelledRE(H, "BIGA", "benchmark array", 2, d, true, err)) {
    std::fprintf(stderr, "setup failed: %s\n", err.c_str());
    std::exit(1);
  }
  float* v = Mat7Data(H->HeadMat);
  const std::int64_t n = std::int64_t{kSide} * kSide;
  for (std::int64_t i = 0; i < n; i += Every) v[i] = 1.0f + static_cast<float>(i % 1000) * 0.25f;
  if (!AddHeaderNil(HF, H, err)) {
    std::fprintf(stderr, "setup failed: %s\n", err.c_str());
    std::exit(1);
  }
  return HF;
}

void WriteHar(benchmark::State& State, THarFile* HF, std::int32_t Threshold, const std::string& Name, bool Sync) {
  const std::string path = gDir + "/" + Name + ".har";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(path);
    State.ResumeTiming();
    const double t0 = Now();
    SparseThreshold = Threshold;
    std::string err;
    if (!WriteHarFile(path, "write_bench", "now", HF, TWriteOptions{Sync}, err)) State.SkipWithError(err.c_str());
    SparseThreshold = 100;
    Record(Name, Now() - t0);
  }
  State.SetBytesProcessed(State.iterations() * FileSize(path));
}

// Plain write() of Bytes bytes from a ready buffer, in 1 MiB calls; with
// Sync, then fdatasync() of the file and fsync() of the directory.
void PlainWrite(benchmark::State& State, const std::string& SizeOf, const std::string& Name, bool Sync) {
  const std::int64_t bytes = FileSize(gDir + "/" + SizeOf + ".har");
  std::vector<char> buf(static_cast<std::size_t>(bytes), 'x');
  const std::string path = gDir + "/" + Name + ".bin";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(path);
    State.ResumeTiming();
    const double t0 = Now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::int64_t off = 0; off < bytes;) {
      const ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(std::min<std::int64_t>(1 << 20, bytes - off)));
      if (w <= 0) {
        State.SkipWithError("write failed");
        break;
      }
      off += w;
    }
    if (Sync && ::fdatasync(fd) != 0) State.SkipWithError("fdatasync failed");
    ::close(fd);
    if (Sync) {
      const int dfd = ::open(gDir.c_str(), O_RDONLY | O_DIRECTORY);
      if (::fsync(dfd) != 0) State.SkipWithError("fsync failed");
      ::close(dfd);
    }
    Record(Name, Now() - t0);
  }
  State.SetBytesProcessed(State.iterations() * bytes);
}

THarFile* gFull = nullptr;
THarFile* gSparse = nullptr;

void BM_WriteFull(benchmark::State& State) { WriteHar(State, gFull, 100, "full", false); }
void BM_PlainWriteFull(benchmark::State& State) { PlainWrite(State, "full", "plain-full", false); }
void BM_WriteFullSync(benchmark::State& State) { WriteHar(State, gFull, 100, "full-sync", true); }
void BM_PlainWriteFullSync(benchmark::State& State) { PlainWrite(State, "full", "plain-full-sync", true); }
void BM_WriteSparse(benchmark::State& State) { WriteHar(State, gSparse, 70, "sparse", false); }
void BM_PlainWriteSparse(benchmark::State& State) { PlainWrite(State, "sparse", "plain-sparse", false); }
void BM_WriteSparseSync(benchmark::State& State) { WriteHar(State, gSparse, 70, "sparse-sync", true); }
void BM_PlainWriteSparseSync(benchmark::State& State) { PlainWrite(State, "sparse", "plain-sparse-sync", true); }

// Read the full file and write it back (without syncing, as the plain copy).
void BM_RoundTrip(benchmark::State& State) {
  const std::string in = gDir + "/full.har", out = gDir + "/rt.har";
  for (auto _ : State) {
    State.PauseTiming();
    Settle(out);
    State.ResumeTiming();
    const double t0 = Now();
    THarFile* HF = nullptr;
    bool bad = false;
    std::string err;
    if (!ReadHarFile(in, HF, false, false, bad, err) || !WriteHarFile(out, "write_bench", "now", HF, TWriteOptions{false}, err))
      State.SkipWithError(err.c_str());
    FreeHarData(HF, err);
    Record("roundtrip", Now() - t0);
  }
  State.SetBytesProcessed(State.iterations() * FileSize(in));
}

// Plain read() of the same file into a ready buffer and write() of it.
void BM_PlainReadWrite(benchmark::State& State) {
  const std::string in = gDir + "/full.har", out = gDir + "/plain-rt.bin";
  const std::int64_t bytes = FileSize(in);
  std::vector<char> buf(static_cast<std::size_t>(bytes), 'x');
  for (auto _ : State) {
    State.PauseTiming();
    Settle(out);
    State.ResumeTiming();
    const double t0 = Now();
    const int rfd = ::open(in.c_str(), O_RDONLY);
    for (std::int64_t off = 0; off < bytes;) {
      const ssize_t r = ::read(rfd, buf.data() + off, static_cast<std::size_t>(std::min<std::int64_t>(1 << 20, bytes - off)));
      if (r <= 0) break;
      off += r;
    }
    ::close(rfd);
    const int wfd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::int64_t off = 0; off < bytes;) {
      const ssize_t w = ::write(wfd, buf.data() + off, static_cast<std::size_t>(std::min<std::int64_t>(1 << 20, bytes - off)));
      if (w <= 0) break;
      off += w;
    }
    ::close(wfd);
    Record("plain-roundtrip", Now() - t0);
  }
  State.SetBytesProcessed(State.iterations() * bytes);
}

// Interleaved so that each measurement and its baseline meet the same machine state.
BENCHMARK(BM_WriteFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PlainWriteFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_WriteFullSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PlainWriteFullSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_WriteSparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PlainWriteSparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_WriteSparseSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PlainWriteSparseSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_PlainReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  char templ[] = "/tmp/harbench-XXXXXX";
  if (!::mkdtemp(templ)) return 1;
  gDir = templ;
  StartModules();
  gFull = MakeFile(1);
  gSparse = MakeFile(10);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto ratio = [](const char* a, const char* b) {
    if (gTimes.count(a) && gTimes.count(b))
      std::printf("%-34s best %6.1f / %6.1f ms = %.2fx   median %6.1f / %6.1f ms = %.2fx\n",
                  (std::string(a) + " / " + b).c_str(), 1e3 * Best(a), 1e3 * Best(b), Best(a) / Best(b),
                  1e3 * Median(a), 1e3 * Median(b), Median(a) / Median(b));
  };
  std::printf("\nfull file %lld bytes, sparse file %lld bytes\n",
              static_cast<long long>(FileSize(gDir + "/full.har")), static_cast<long long>(FileSize(gDir + "/sparse.har")));
  ratio("full", "plain-full");
  ratio("full-sync", "plain-full-sync");
  ratio("sparse", "plain-sparse");
  ratio("sparse-sync", "plain-sparse-sync");
  ratio("roundtrip", "plain-roundtrip");

  std::string err;
  FreeHarData(gFull, err);
  FreeHarData(gSparse, err);
  StopModules();
  std::error_code ec;
  std::filesystem::remove_all(gDir, ec);
  return 0;
}
