// The C++ interface against the classic routines, on a file of 8000
// headers: File::open and the values of one 4 MB header against File::read
// of the whole file; File::read against ReadHarFile; File::write and the
// Writer against WriteHarFile.
//
// The file is made here, under a fresh directory in $TMPDIR (or /tmp) that
// is removed at the end: 8000 real arrays sharing the data, with one array
// of 4 MB in the middle of the file. Every figure is the median of the
// repeats, with the file in the page cache (read once when it is written,
// so warm before the first round); no write syncs.
//
//   api_bench [megabytes of data, default 512] [repeats, default 3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "bench/benchutil.h"
#include "harfile/harfile.h"
#include "harfile/readfile.h"
#include "harfile/writefile.h"

using namespace korvast::har;

namespace {

constexpr std::size_t NHeaders = 8000;
constexpr std::size_t BigIndex = NHeaders / 2;
constexpr std::size_t BigValues = std::size_t{1} << 20;  // 4 MB

using benchutil::Now;

[[noreturn]] void Die(const std::string& what) { benchutil::Die("api_bench", what); }

std::string Name(std::size_t i) { return benchutil::HeaderName(i); }

// 8000 arrays, together about Megabytes of values, written header by header.
void MakeFile(const std::string& Path, std::size_t Megabytes) {
  const std::size_t total = Megabytes << 18;  // values
  const std::size_t each = total > BigValues ? (total - BigValues) / (NHeaders - 1) : 1;
  const std::size_t cols = 16;
  const std::size_t rows = std::max<std::size_t>(1, each / cols);
  WriteOptions o;
  o.durable = false;
  Writer w(Path, o);
  std::vector<float> small(rows * cols);
  std::vector<float> big(BigValues);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i % 997) + 0.5f;
  for (std::size_t h = 0; h < NHeaders; ++h) {
    if (h == BigIndex) {
      w.add(Header::reals(Name(h), "the 4 MB array", {1024, 1024}, big));
      continue;
    }
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<float>((i + h) % 991) * 0.25f;
    w.add(Header::reals(Name(h), "an array", {rows, cols}, small));
  }
  w.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  if (megabytes < 8 || repeats < 1) Die("usage: api_bench [megabytes >= 8] [repeats >= 1]");
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/api-bench-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) Die("mkdtemp failed");
  const std::string dir = templ;
  const std::string path = dir + "/bench.har";
  const std::string out = dir + "/out.har";

  double t0 = Now();
  MakeFile(path, megabytes);
  const double makeSeconds = Now() - t0;
  const double fileMB = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  std::printf("file: %zu headers, %.1f MB (made by the Writer in %.2f s)\n", NHeaders, fileMB, makeSeconds);

  const std::string big = Name(BigIndex);
  float sink = 0;
  // Each round runs every contender once, in an order that turns from round
  // to round, each after the dirty pages of the one before are on disk, so
  // that all meet the same load of this shared machine. The target of the
  // writes is removed before each: a file renamed over an existing one has
  // its data flushed by some file systems (ext4's auto_da_alloc), a cost
  // that only some contenders would pay. Reported: the median of each
  // contender's rounds, and the median of the per-round ratios.
  auto rounds = [&](std::vector<std::function<void(std::size_t)>> Contenders) {
    for (int i = 0; i < repeats; ++i)
      for (std::size_t k = 0; k < Contenders.size(); ++k) {
        std::filesystem::remove(out);
        ::sync();
        Contenders[(k + static_cast<std::size_t>(i)) % Contenders.size()](static_cast<std::size_t>(i));
      }
  };
  using Times = std::vector<double>;
  auto timed = [](Times& T, std::size_t Round, const std::function<void()>& Run) {
    const double s0 = Now();
    Run();
    T[Round] = Now() - s0;
  };
  auto median = [](Times T) {
    std::sort(T.begin(), T.end());
    const std::size_t n = T.size();
    return n % 2 ? T[n / 2] : (T[n / 2 - 1] + T[n / 2]) / 2;
  };
  auto ratio = [&](const Times& A, const Times& B) {
    Times r(A.size());
    for (std::size_t i = 0; i < A.size(); ++i) r[i] = A[i] / B[i];
    return median(r);
  };
  auto classicReadOnce = [&] {
    THarFile* hf = nullptr;
    bool bad = false;
    std::string err;
    if (!ReadHarFile(path, hf, false, false, bad, err)) Die(err);
    return hf;
  };
  const std::size_t n = static_cast<std::size_t>(repeats);
  Times classicRead(n), apiRead(n), openOne(n), openOnly(n);
  // Every contender is timed without releasing what it read.
  rounds({[&](std::size_t r) {
            THarFile* hf = nullptr;
            timed(classicRead, r, [&] { hf = classicReadOnce(); });
            std::string err;
            FreeHarData(hf, err);
          },
          [&](std::size_t r) {
            std::optional<File> f;
            timed(apiRead, r, [&] { f.emplace(File::read(path)); });
            sink += (*f)[big].reals()[7];
          },
          [&](std::size_t r) {
            const double s0 = Now();
            const File f = File::open(path);
            openOnly[r] = Now() - s0;
            sink += f[big].reals()[7];
            openOne[r] = Now() - s0;
          }});

  const File whole = File::read(path);
  WriteOptions o;
  o.durable = false;
  o.program = "bench";
  o.date = "bench";
  Times classicWrite(n), apiWrite(n), writerWrite(n);
  rounds({[&](std::size_t r) {
            THarFile* hf = classicReadOnce();  // the classic write is timed without this read
            std::string err;
            timed(classicWrite, r, [&] {
              if (!WriteHarFile(out, "bench", "bench", hf, TWriteOptions{.Sync = false}, err)) Die(err);
            });
            FreeHarData(hf, err);
          },
          [&](std::size_t r) { timed(apiWrite, r, [&] { whole.write(out, o); }); },
          [&](std::size_t r) {
            timed(writerWrite, r, [&] {
              Writer w(out, o);
              for (const Header& h : whole) w.add(h);
              w.commit();
            });
          }});

  std::printf("medians of %d rounds; ratios: median of the per-round ratios\n", repeats);
  std::printf("ReadHarFile                     %8.1f ms\n", 1e3 * median(classicRead));
  std::printf("File::read                      %8.1f ms  (%.3f of ReadHarFile)\n", 1e3 * median(apiRead),
              ratio(apiRead, classicRead));
  std::printf("File::open + one 4 MB header    %8.1f ms  (%.3f of File::read; the index alone %.1f ms)\n",
              1e3 * median(openOne), ratio(openOne, apiRead), 1e3 * median(openOnly));
  std::printf("WriteHarFile                    %8.1f ms\n", 1e3 * median(classicWrite));
  std::printf("File::write                     %8.1f ms  (%.3f of WriteHarFile)\n", 1e3 * median(apiWrite),
              ratio(apiWrite, classicWrite));
  std::printf("Writer, header by header        %8.1f ms  (%.3f of WriteHarFile)\n", 1e3 * median(writerWrite),
              ratio(writerWrite, classicWrite));
  // For bench/table.py: ROW, key, ours and theirs (seconds, medians), ratio.
  auto row = [&](const char* Key, const Times& Ours, const Times& Theirs) {
    std::printf("ROW\t%s\t%.6f\t%.6f\t%.4f\n", Key, median(Ours), median(Theirs), ratio(Ours, Theirs));
  };
  row("read", apiRead, classicRead);
  row("open", openOne, apiRead);
  row("write", apiWrite, classicWrite);
  row("writer", writerWrite, classicWrite);
  std::filesystem::remove_all(dir);
  return sink == 12345.0f ? 1 : 0;
}
