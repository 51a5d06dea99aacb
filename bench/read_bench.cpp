// Reading large files: ReadHarFile against plain read() of the same bytes,
// the peak memory of a read, and CheckHarFile against reading 8000 headers.
//
// The files are written here with the record layer alone (a full real array
// of 64M values in the writer's layout of at most 7000 values per record, and
// a sparse array of 64M elements with one non-zero in ten), under a fresh
// directory in /tmp that is removed at the end. Every measurement runs in a
// child process of its own, so that its peak resident size (ru_maxrss) is its
// own; each is repeated and the fastest run is reported.
//
//   read_bench [repeats]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harfile/harfile.h"
#include "harfile/readfile.h"
#include "recfile/recbuf.h"
#include "recfile/recfile.h"

using namespace korvast::har;

namespace {

constexpr std::int32_t D1 = 4096;
constexpr std::int32_t D2 = 16384;  // D1 * D2 = 64M values, 256 MB
constexpr std::int64_t NValues = std::int64_t{D1} * D2;
constexpr std::int64_t ArrayBytes = NValues * 4;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "read_bench: %s\n", what.c_str());
  std::exit(2);
}

// ---- writing the files with the record layer ---------------------------------

void Check(bool ok, const std::string& err) {
  if (!ok) Die(err);
}

void WriteName(TLaheyFile& F, const char* name, std::string& err) {
  Check(WriteLaheyRec(F, name, 4, FlavourFujitsu, err), err);
}

void WriteRealDesc(TLaheyFile& F, const char* storage, std::string& err) {
  char head[76];
  StrToChars("RL", head, 2);
  StrToChars(storage, head + 2, 4);
  StrToChars("benchmark array", head + 6, 70);
  const std::int32_t ints[8] = {7, D1, D2, 1, 1, 1, 1, 1};
  std::uint8_t elms[32];
  for (int i = 0; i < 8; ++i) StoreI32(elms + 4 * i, ints[i]);
  Check(WriteRecBuf(F, head, 76, elms, 8, 4, FlavourFujitsu, err), err);
}

float ValueAt(std::int64_t i) { return static_cast<float>(i % 997) * 0.25f + 1.0f; }

// Full storage as the array writer lays it out: with D1 = 4096 the split
// dimension is 2 and every block is one column of 4096 values.
void WriteFullFile(const std::string& path) {
  std::string err;
  TLaheyFile F;
  Check(CreateLaheyFile(F, path, FlavourFujitsu, err), err);
  WriteName(F, "FULL", err);
  WriteRealDesc(F, "FULL", err);
  std::int32_t krec = 2 * D2 + 1;
  std::uint8_t head[60];
  const std::int32_t dims[9] = {krec--, 7, D1, D2, 1, 1, 1, 1, 1};
  for (int i = 0; i < 9; ++i) StoreI32(head + 4 * i, dims[i]);
  Check(WriteRecBuf(F, head, 36, nullptr, 0, 1, FlavourFujitsu, err), err);
  std::vector<float> column(D1);
  for (std::int32_t c = 1; c <= D2; ++c) {
    const std::int32_t range[15] = {krec--, 1, D1, c, c, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 15; ++i) StoreI32(head + 4 * i, range[i]);
    Check(WriteRecBuf(F, head, 60, nullptr, 0, 1, FlavourFujitsu, err), err);
    for (std::int32_t r = 0; r < D1; ++r) column[static_cast<std::size_t>(r)] = ValueAt(std::int64_t{c - 1} * D1 + r);
    StoreI32(head, krec--);
    Check(WriteRecBuf(F, head, 4, column.data(), D1, 4, FlavourFujitsu, err), err);
  }
  Check(F.CloseChecked(), "close " + path);
}

// One non-zero in every run of ten positions, at a scattered place inside it.
std::int64_t SparsePosition(std::int64_t j) {
  std::uint64_t h = static_cast<std::uint64_t>(j) * 0x9E3779B97F4A7C15ull;
  return 10 * j + 1 + static_cast<std::int64_t>((h >> 40) % 10);
}
constexpr std::int64_t SparseNNZ = NValues / 10;
constexpr std::int32_t PerRec = 2333;

void WriteSparseFile(const std::string& path) {
  std::string err;
  TLaheyFile F;
  Check(CreateLaheyFile(F, path, FlavourFujitsu, err), err);
  WriteName(F, "SPRS", err);
  WriteRealDesc(F, "SPSE", err);
  const auto nnz = static_cast<std::int32_t>(SparseNNZ);
  std::uint8_t head[12];
  StoreI32(head, nnz);
  StoreI32(head + 4, 4);
  StoreI32(head + 8, 4);
  const std::string blanks(80, ' ');
  Check(WriteRecBuf(F, head, 12, blanks.data(), 80, 1, FlavourFujitsu, err), err);
  std::int32_t krec = static_cast<std::int32_t>((SparseNNZ + PerRec - 1) / PerRec);
  std::vector<std::uint8_t> elms(8 * PerRec);
  for (std::int64_t first = 0; first < SparseNNZ; first += PerRec) {
    const auto here = static_cast<std::int32_t>(std::min<std::int64_t>(PerRec, SparseNNZ - first));
    for (std::int32_t k = 0; k < here; ++k) {
      const std::int64_t p = SparsePosition(first + k);
      StoreI32(&elms[4 * static_cast<std::size_t>(k)], static_cast<std::int32_t>(p));
      const float v = ValueAt(p);
      std::memcpy(&elms[4 * static_cast<std::size_t>(here + k)], &v, 4);
    }
    StoreI32(head, krec--);
    StoreI32(head + 4, nnz);
    StoreI32(head + 8, here);
    Check(WriteRecBuf(F, head, 12, elms.data(), 2 * here, 4, FlavourFujitsu, err), err);
  }
  Check(F.CloseChecked(), "close " + path);
}

std::string HeaderName(int i) {
  static const char* Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("H") + Digits[i / 1296 % 36] + Digits[i / 36 % 36] + Digits[i % 36];
}

void WriteManyHeadersFile(const std::string& path) {
  std::string err;
  TLaheyFile F;
  Check(CreateLaheyFile(F, path, FlavourFujitsu, err), err);
  for (int i = 0; i < MaxHeaders; ++i) {
    const std::string name = HeaderName(i);
    WriteName(F, name.c_str(), err);
    char head[76];
    StrToChars("1C", head, 2);
    StrToChars("FULL", head + 2, 4);
    StrToChars("one string", head + 6, 70);
    std::uint8_t ints[12];
    StoreI32(ints, 2);
    StoreI32(ints + 4, 1);
    StoreI32(ints + 8, 8);
    Check(WriteRecBuf(F, head, 76, ints, 3, 4, FlavourFujitsu, err), err);
    std::uint8_t shead[12];
    StoreI32(shead, 1);
    StoreI32(shead + 4, 1);
    StoreI32(shead + 8, 1);
    Check(WriteRecBuf(F, shead, 12, "string  ", 1, 8, FlavourFujitsu, err), err);
  }
  Check(F.CloseChecked(), "close " + path);
}

// ---- measuring in a child process ------------------------------------------------

struct Result {
  double Seconds = 0;     // the timed part
  double Seconds2 = 0;    // a second timed part, where there is one
  long MaxRssKiB = 0;     // peak resident size of the child
  long StartRssKiB = 0;   // resident size when the timed part began
  double Check = 0;       // a value computed from what was read, to show it was read
};

long MaxRss() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Result InChild(const std::function<Result()>& run) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    close(fds[0]);
    Result r = run();
    r.MaxRssKiB = MaxRss();
    if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  Result r;
  const bool got = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("a measurement failed");
  return r;
}

Result Fastest(int repeats, const std::function<Result()>& run) {
  Result best;
  for (int i = 0; i < repeats; ++i) {
    Result r = InChild(run);
    if (i == 0 || r.Seconds < best.Seconds) best = r;
  }
  return best;
}

// Plain read() of the whole file through a reused 1 MiB buffer.
Result PlainRead(const std::string& path) {
  std::vector<char> buf(1 << 20);
  Result r;
  r.StartRssKiB = MaxRss();
  const double t0 = Now();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Die("open " + path);
  std::int64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) Die("read " + path);
    if (n == 0) break;
    total += n;
  }
  close(fd);
  r.Seconds = Now() - t0;
  r.Check = static_cast<double>(total);
  return r;
}

// Plain read() of the whole file into one fresh block of its size, obtained
// like the reader's array (SafeGetMem: zero-filled, huge pages): the cost of
// the bytes plus the cost of fresh memory that any reader into memory pays.
Result PlainReadWhole(const std::string& path) {
  Result r;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  r.StartRssKiB = MaxRss();
  std::string err;
  const double t0 = Now();
  char* buf = nullptr;
  if (!SafeGetMemT(buf, size, err)) Die(err);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Die("open " + path);
  std::int64_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, static_cast<std::size_t>(size - got));
    if (n <= 0) Die("read " + path);
    got += n;
  }
  close(fd);
  r.Seconds = Now() - t0;
  r.Check = static_cast<double>(got);
  SafeFreeMemT(buf, size, err);
  return r;
}

Result HarRead(const std::string& path) {
  StartModules();
  Result r;
  r.StartRssKiB = MaxRss();
  THarFile* HF = nullptr;
  std::string err;
  bool bad = false;
  const double t0 = Now();
  if (!ReadHarFile(path, HF, false, false, bad, err)) Die(err);
  r.Seconds = Now() - t0;
  const THeadRec* h = HF->Headers[1];
  const float* v = Mat7Data(h->HeadMat);
  double sum = 0;
  for (std::int64_t i = 0; i < NValues; ++i) sum += v[i];
  r.Check = sum;
  FreeHarData(HF, err);
  StopModules();
  return r;
}

Result ManyHeaders(const std::string& path) {
  StartModules();
  Result r;
  THarFile* HF = nullptr;
  std::string err;
  bool bad = false;
  const double t0 = Now();
  if (!ReadHarFile(path, HF, false, false, bad, err)) Die(err);
  const double t1 = Now();
  if (!CheckHarFile(HF, err) || !err.empty()) Die("CheckHarFile: " + err);
  const double t2 = Now();
  r.Seconds = t1 - t0;
  r.Seconds2 = t2 - t1;
  r.Check = HF->NHeaders;
  FreeHarData(HF, err);
  StopModules();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char templ[] = "/tmp/har-read-bench-XXXXXX";
  if (mkdtemp(templ) == nullptr) Die("mkdtemp");
  const std::string dir = templ;
  // The settings of this run live in its scratch directory, never the user's.
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  const std::string full = dir + "/full.har";
  const std::string sparse = dir + "/sparse.har";
  const std::string many = dir + "/many.har";

  StartModules();
  WriteFullFile(full);
  WriteSparseFile(sparse);
  WriteManyHeadersFile(many);
  StopModules();

  double expectFull = 0;
  for (std::int64_t i = 0; i < NValues; ++i) expectFull += ValueAt(i);
  double expectSparse = 0;
  for (std::int64_t j = 0; j < SparseNNZ; ++j) expectSparse += ValueAt(SparsePosition(j));

  std::printf("array: %d x %d reals (%lld MiB); %d runs each, fastest shown\n", D1, D2,
              static_cast<long long>(ArrayBytes >> 20), repeats);
  for (const auto& [name, path, expect] :
       {std::tuple{"full", full, expectFull}, std::tuple{"sparse 10%", sparse, expectSparse}}) {
    const auto bytes = static_cast<double>(std::filesystem::file_size(path));
    PlainRead(path);  // bring the file into the page cache
    const Result plain = Fastest(repeats, [&, p = path] { return PlainRead(p); });
    const Result whole = Fastest(repeats, [&, p = path] { return PlainReadWhole(p); });
    const Result har = Fastest(repeats, [&, p = path] { return HarRead(p); });
    if (plain.Check != bytes || whole.Check != bytes) Die("plain read came short");
    if (har.Check != expect) Die(std::string(name) + ": values read differ from the values written");
    std::printf("\n%s file: %.1f MiB\n", name, bytes / (1 << 20));
    std::printf("  plain read(), 1 MiB buffer  : %8.1f ms (%.0f MiB/s)\n", plain.Seconds * 1e3,
                bytes / (1 << 20) / plain.Seconds);
    std::printf("  plain read(), fresh block   : %8.1f ms (the whole file into new memory)\n", whole.Seconds * 1e3);
    std::printf("  ReadHarFile                 : %8.1f ms  = %.2f x plain read (1 MiB buffer), %.2f x into a fresh block\n",
                har.Seconds * 1e3, har.Seconds / plain.Seconds, har.Seconds / whole.Seconds);
    std::printf("  peak resident, ReadHarFile  : %8.1f MiB (array %lld MiB; %.1f MiB above it; %.1f MiB before reading)\n",
                har.MaxRssKiB / 1024.0, static_cast<long long>(ArrayBytes >> 20),
                har.MaxRssKiB / 1024.0 - static_cast<double>(ArrayBytes >> 20), har.StartRssKiB / 1024.0);
  }

  const Result m = Fastest(repeats, [&] { return ManyHeaders(many); });
  std::printf("\n%d headers (%.1f MiB): ReadHarFile %.1f ms, CheckHarFile %.2f ms (%.1f%% of the read)\n",
              static_cast<int>(m.Check), static_cast<double>(std::filesystem::file_size(many)) / (1 << 20),
              m.Seconds * 1e3, m.Seconds2 * 1e3, 100.0 * m.Seconds2 / m.Seconds);

  std::filesystem::remove_all(dir);
  return 0;
}
