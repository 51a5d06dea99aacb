// The library's side of the benchmark table that scripts/bench.sh prints:
// each command is one piece of work, run as a whole process by the script
// (which times it against cat, plain read()/write(), HDF5 and a Fortran
// program), except write-pair, which times WriteHarFile against plain
// write() of the same bytes inside one process, alternating, because the
// array must already be in memory.
//
//   table_bench files DIR           writes the benchmark files into DIR
//   table_bench read FILE           ReadHarFile + FreeHarData
//   table_bench fileread FILE       File::read of the C++ interface, the File then freed
//   table_bench cattouch FILE BYTES read() of the file through one 128 KiB buffer (as cat
//                                   does), then BYTES of fresh memory, mapped and advised
//                                   for huge pages, touched once per 4 KiB page: the floor
//                                   of a reader that must fill fresh memory
//   table_bench copy IN OUT         ReadHarFile + WriteHarFile, flushing off
//   table_bench copy-sync IN OUT    the same with flushing on (the default)
//   table_bench plaincopy-sync IN OUT [BYTES]
//                                   read() + write() of the file in 1 MiB calls, then
//                                   the flush of WriteHarFile: fdatasync() of the
//                                   copy and fsync() of its directory; with BYTES,
//                                   touching that much fresh memory first
//   table_bench plainfresh FILE     read() of the whole file into fresh memory
//   table_bench write-pair full|sparse DIR RUNS
//                                   prints "ours WALL CPU" and "plain WALL CPU" lines (seconds)
//
// Files of DIR: array.har (one 4096 x 4096 real array in full storage, the
// writer's record layout, 64 MiB of values), sparse.har (the same shape with
// one value in ten non-zero, written sparse), many.har (8000 small string
// headers), example.har (a driver input whose "1MAR" is a 64 x 64 x 64 x 64
// array) and damaged/example.har (a driver input whose "CSTL" is a
// 16,252,932 x 3 matrix: 16 million report lines).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/history.h"
#include "harfile/readfile.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"

using namespace korvast::har;

namespace {

constexpr std::int32_t Side = 4096;  // Side * Side = 16M values, 64 MiB
constexpr std::int64_t NValues = std::int64_t{Side} * Side;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU time of this process, user and system.
double Cpu() {
  timespec Ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Ts);
  return static_cast<double>(Ts.tv_sec) + 1e-9 * static_cast<double>(Ts.tv_nsec);
}

[[noreturn]] void Die(const std::string& What) {
  std::fprintf(stderr, "table_bench: %s\n", What.c_str());
  std::exit(2);
}

void Check(bool Ok, const std::string& Err) {
  if (!Ok) Die(Err);
}

float ValueAt(std::int64_t i) { return static_cast<float>(i % 997) * 0.25f + 1.0f; }

// A real array header of the given sizes (header order), values from Fill.
template <class F>
THeadRec* RealHeader(const char* Name, std::int32_t NDim, const TInt7& Dims, F Fill) {
  THeadRec* H = nullptr;
  std::string Err;
  Check(CreateUnLabelledRE(H, Name, "benchmark array", NDim, Dims, true, Err), Err);
  float* V = Mat7Data(H->HeadMat);
  std::int64_t N = 1;
  for (int s = 1; s <= 7; ++s) N *= Dims[s];
  for (std::int64_t i = 0; i < N; ++i) V[i] = Fill(i);
  return H;
}

THeadRec* StringHeader(const char* Name, std::initializer_list<const char*> Items) {
  std::string Err;
  TPStrVec V = nullptr;
  Check(AllocPStrVec(V, static_cast<std::int32_t>(Items.size()), Err), Err);
  std::int32_t i = 0;
  for (const char* S : Items) SetPStr(V[++i], S, Err);
  THeadRec* H = nullptr;
  Check(Create1C(H, Name, "benchmark strings", V, static_cast<std::int32_t>(Items.size()), 20, Err), Err);
  return H;
}

void Add(THarFile* HF, THeadRec* H) {
  std::string Err;
  Check(AddHeaderNil(HF, H, Err), Err);
}

THarFile* NewFile() {
  THarFile* HF = nullptr;
  std::string Err;
  Check(NewHarFile(HF, "table_bench", "now", false, false, Err), Err);
  return HF;
}

void WriteAndFree(const std::string& Path, THarFile* HF, std::int32_t Threshold) {
  std::string Err;
  SparseThreshold = Threshold;
  Check(WriteHarFile(Path, "table_bench", "now", HF, Err), Path + ": " + Err);
  SparseThreshold = 100;
  Check(FreeHarData(HF, Err), Err);
}

// One value in every run of ten positions, at a scattered place inside it.
float SparseValueAt(std::int64_t i) {
  const std::int64_t j = i / 10;
  const std::uint64_t h = static_cast<std::uint64_t>(j) * 0x9E3779B97F4A7C15ull;
  return i % 10 == static_cast<std::int64_t>((h >> 40) % 10) ? ValueAt(i) : 0.0f;
}

// A driver input: "CSTL" of the given sizes, "ASEC", "1MAR" and "P018".
void WriteDriverInput(const std::string& Path, const TInt7& Cstl, const TInt7& Mar, std::int32_t Threshold) {
  THarFile* HF = NewFile();
  Add(HF, RealHeader("CSTL", 2, Cstl, [](std::int64_t i) { return i % 1000 == 0 ? ValueAt(i) * 100.0f : 0.0f; }));
  Add(HF, StringHeader("ASEC", {"agriculture", "manufactures", "services"}));
  Add(HF, RealHeader("1MAR", 4, Mar, [](std::int64_t i) { return ValueAt(i) * (i % 3 == 0 ? -1e-3f : 1.0f); }));
  Add(HF, StringHeader("P018", {"moved by the driver"}));
  WriteAndFree(Path, HF, Threshold);
}

void MakeFiles(const std::string& Dir) {
  StartModules();
  std::filesystem::create_directories(Dir + "/damaged");
  const TInt7 Square{0, 1, 1, 1, 1, 1, Side, Side};
  {
    THarFile* HF = NewFile();
    Add(HF, RealHeader("1MAR", 2, Square, ValueAt));
    WriteAndFree(Dir + "/array.har", HF, 100);
  }
  {
    THarFile* HF = NewFile();
    Add(HF, RealHeader("SPRS", 2, Square, SparseValueAt));
    WriteAndFree(Dir + "/sparse.har", HF, 70);
  }
  {
    // 8000 headers in the file: the three history headers and 7997 of ours.
    THarFile* HF = NewFile();
    static const char* Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < MaxHeaders - 3; ++i) {
      const std::string Name = std::string("H") + Digits[i / 1296 % 36] + Digits[i / 36 % 36] + Digits[i % 36];
      Add(HF, StringHeader(Name.c_str(), {"string"}));
    }
    WriteAndFree(Dir + "/many.har", HF, 100);
  }
  WriteDriverInput(Dir + "/example.har", TInt7{0, 1, 1, 1, 1, 1, 3, 4}, TInt7{0, 1, 1, 1, 64, 64, 64, 64}, 100);
  WriteDriverInput(Dir + "/damaged/example.har", TInt7{0, 1, 1, 1, 1, 1, 3, 16252932}, TInt7{0, 1, 1, 1, 1, 1, 2, 2},
                   70);
  StopModules();
}

void Read(const std::string& Path) {
  StartModules();
  THarFile* HF = nullptr;
  std::string Err;
  bool Bad = false;
  Check(ReadHarFile(Path, HF, false, false, Bad, Err), Err);
  Check(FreeHarData(HF, Err), Err);
  StopModules();
}

void ApiRead(const std::string& Path) {
  const File F = File::read(Path);
  if (F.size() == 0) Die(Path + ": no header");
}

// What cat does with the file (its reads through one small buffer; the
// writes to /dev/null cost nothing), then the first touch of Bytes of fresh
// memory as a reader's array gets it: its own mapping, huge pages advised.
void TouchFresh(std::int64_t Bytes);

void CatTouch(const std::string& Path, std::int64_t Bytes) {
  const int Fd = open(Path.c_str(), O_RDONLY);
  if (Fd < 0) Die("open " + Path);
  std::vector<char> Buf(128 << 10);
  std::int64_t Sum = 0;
  for (;;) {
    const ssize_t N = read(Fd, Buf.data(), Buf.size());
    if (N < 0) Die("read " + Path);
    if (N == 0) break;
    Sum += N;
  }
  close(Fd);
  TouchFresh(Bytes);
  if (Sum < 0) Die("read");
}

// Touches Bytes of fresh memory, mapped and advised for huge pages as the
// library's large blocks are: the floor of a reader that must fill an array
// of that size.
void TouchFresh(std::int64_t Bytes) {
  const std::int64_t HugePage = std::int64_t{2} << 20;
  const auto Len = static_cast<std::size_t>((Bytes + HugePage - 1) / HugePage * HugePage);
  void* Raw = mmap(nullptr, Len + static_cast<std::size_t>(HugePage), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Raw == MAP_FAILED) Die("mmap");
  auto* Mem = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(Raw) + HugePage - 1) &
                                      ~static_cast<std::uintptr_t>(HugePage - 1));
  madvise(Mem, Len, MADV_HUGEPAGE);
  for (std::int64_t i = 0; i < Bytes; i += 4096) Mem[i] = static_cast<char>(i);
  volatile char Keep = Mem[Bytes - 1];
  (void)Keep;
  munmap(Raw, Len + static_cast<std::size_t>(HugePage));
}

void Copy(const std::string& In, const std::string& Out, bool Sync) {
  StartModules();
  THarFile* HF = nullptr;
  std::string Err;
  bool Bad = false;
  Check(ReadHarFile(In, HF, false, false, Bad, Err), Err);
  Check(WriteHarFile(Out, "table_bench", "now", HF, TWriteOptions{.Sync = Sync}, Err), Err);
  Check(FreeHarData(HF, Err), Err);
  StopModules();
}

// A copy by read() and write() through one 1 MiB buffer, put on disk as
// WriteHarFile puts its output: the file's data, then its directory.
void PlainCopySync(const std::string& In, const std::string& Out, std::int64_t Touch = 0) {
  if (Touch > 0) TouchFresh(Touch);
  const int From = open(In.c_str(), O_RDONLY);
  const int To = open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (From < 0 || To < 0) Die("open " + In + " or " + Out);
  std::vector<char> Buf(1 << 20);
  for (;;) {
    const ssize_t N = read(From, Buf.data(), Buf.size());
    if (N < 0) Die("read " + In);
    if (N == 0) break;
    for (ssize_t Off = 0; Off < N;) {
      const ssize_t W = write(To, Buf.data() + Off, static_cast<std::size_t>(N - Off));
      if (W <= 0) Die("write " + Out);
      Off += W;
    }
  }
  if (fdatasync(To) != 0) Die("fdatasync " + Out);
  close(To);
  close(From);
  const std::string Dir = std::filesystem::path(Out).parent_path().string();
  const int D = open(Dir.empty() ? "." : Dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (D < 0 || fsync(D) != 0) Die("fsync " + Dir);
  close(D);
}

// read() of the whole file into one fresh block obtained like the reader's
// arrays (zero-filled, huge pages where there are).
void PlainFresh(const std::string& Path) {
  StartModules();
  const auto Size = static_cast<std::int64_t>(std::filesystem::file_size(Path));
  std::string Err;
  char* Buf = nullptr;
  Check(SafeGetMemT(Buf, Size, Err), Err);
  const int Fd = open(Path.c_str(), O_RDONLY);
  if (Fd < 0) Die("open " + Path);
  for (std::int64_t Got = 0; Got < Size;) {
    const ssize_t N = read(Fd, Buf + Got, static_cast<std::size_t>(Size - Got));
    if (N <= 0) Die("read " + Path);
    Got += N;
  }
  close(Fd);
  SafeFreeMemT(Buf, Size, Err);
  StopModules();
}

// Writes Bytes bytes from a ready buffer in 1 MiB calls.
void PlainWrite(const std::string& Path, const std::vector<char>& Buf) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0) Die("open " + Path);
  for (std::size_t Off = 0; Off < Buf.size();) {
    const ssize_t W = write(Fd, Buf.data() + Off, std::min<std::size_t>(1 << 20, Buf.size() - Off));
    if (W <= 0) Die("write " + Path);
    Off += static_cast<std::size_t>(W);
  }
  close(Fd);
}

// WriteHarFile of a 4096 x 4096 array against plain write() of as many
// bytes as it wrote, alternating; the target is removed and the page cache
// synced before each run, outside the timing.
void WritePair(const std::string& Kind, const std::string& Dir, int Runs) {
  StartModules();
  const bool Sparse = Kind == "sparse";
  THarFile* HF = NewFile();
  Add(HF, RealHeader("WRIT", 2, TInt7{0, 1, 1, 1, 1, 1, Side, Side}, Sparse ? SparseValueAt : ValueAt));
  const std::string Ours = Dir + "/write-ours.har", Plain = Dir + "/write-plain.bin";
  std::string Err;
  SparseThreshold = Sparse ? 70 : 100;
  const TWriteOptions NoSync{.Sync = false};  // set against plain write() without flushing
  Check(WriteHarFile(Ours, "table_bench", "now", HF, NoSync, Err), Err);  // warms the page cache for this size
  std::vector<char> Buf(static_cast<std::size_t>(std::filesystem::file_size(Ours)), 'x');
  PlainWrite(Plain, Buf);
  for (int r = 0; r < Runs; ++r) {
    unlink(Ours.c_str());
    sync();
    double t0 = Now(), c0 = Cpu();
    Check(WriteHarFile(Ours, "table_bench", "now", HF, NoSync, Err), Err);
    std::printf("ours %.6f %.6f\n", Now() - t0, Cpu() - c0);
    unlink(Plain.c_str());
    sync();
    t0 = Now();
    c0 = Cpu();
    PlainWrite(Plain, Buf);
    std::printf("plain %.6f %.6f\n", Now() - t0, Cpu() - c0);
  }
  SparseThreshold = 100;
  unlink(Ours.c_str());
  unlink(Plain.c_str());
  Check(FreeHarData(HF, Err), Err);
  StopModules();
}

// The settings of a run live in a scratch directory of its own, never the
// user's; it is removed when the run exits.
void ScratchSettings() {
  const char* base = std::getenv("TMPDIR");
  static std::string dir = std::string(base && *base ? base : "/tmp") + "/table-bench-config-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) Die("mkdtemp");
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
}

}  // namespace

int main(int argc, char** argv) {
  ScratchSettings();
  const std::vector<std::string> A(argv + 1, argv + argc);
  if (A.size() == 2 && A[0] == "files") MakeFiles(A[1]);
  else if (A.size() == 2 && A[0] == "read") Read(A[1]);
  else if (A.size() == 2 && A[0] == "fileread") ApiRead(A[1]);
  else if (A.size() == 3 && A[0] == "cattouch") CatTouch(A[1], std::atoll(A[2].c_str()));
  else if (A.size() == 3 && A[0] == "copy") Copy(A[1], A[2], false);
  else if (A.size() == 3 && A[0] == "copy-sync") Copy(A[1], A[2], true);
  else if (A.size() == 3 && A[0] == "plaincopy-sync") PlainCopySync(A[1], A[2]);
  else if (A.size() == 4 && A[0] == "plaincopy-sync") PlainCopySync(A[1], A[2], std::atoll(A[3].c_str()));
  else if (A.size() == 2 && A[0] == "plainfresh") PlainFresh(A[1]);
  else if (A.size() == 4 && A[0] == "write-pair") WritePair(A[1], A[2], std::atoi(A[3].c_str()));
  else Die("usage: table_bench files DIR | read FILE | fileread FILE | cattouch FILE BYTES | copy IN OUT | copy-sync IN OUT | plaincopy-sync IN OUT [BYTES] | plainfresh FILE | write-pair full|sparse DIR RUNS");
  return 0;
}
