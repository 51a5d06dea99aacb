// The inputs kept under fuzz/regressions/<target>/ fed to the same checks the
// fuzz targets run, in the ordinary test run and with any compiler: the
// targets' sources are compiled here, each entry point under a name of its
// own, without libFuzzer. A target's check that fails traps; each input runs
// in a child process, so that a trap fails the test for that input alone.
//
// The readhar input "array-of-120-million-elements-declared-in-2-kb" declares
// far more than the file holds; while the harness passes over inputs whose
// declared shapes exceed its budget it reaches little, and once they are read
// its cost follows what reading such a file costs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

// The targets' custom mutators are compiled under names of their own too;
// the replay never mutates.
#define LLVMFuzzerTestOneInput ReadHarFuzzOne
#define LLVMFuzzerCustomMutator ReadHarMutate
#include "readhar_fuzz.cpp"
#undef LLVMFuzzerCustomMutator
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput IsLaheyFuzzOne
#include "islahey_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput RoundTripFuzzOne
#define LLVMFuzzerCustomMutator RoundTripMutate
#include "roundtrip_fuzz.cpp"
#undef LLVMFuzzerCustomMutator
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput MemReadFuzzOne
#define LLVMFuzzerCustomMutator MemReadMutate
#include "memread_fuzz.cpp"
#undef LLVMFuzzerCustomMutator
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput ViewApiFuzzOne
#include "viewapi_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput CsvImportFuzzOne
#include "csvimport_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput MappingFuzzOne
#include "mapping_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

// libFuzzer's own mutation, which the shared record mutator falls back on;
// without libFuzzer it leaves the bytes as they are. Nothing here mutates.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t*, std::size_t Size, std::size_t) { return Size; }

namespace {

using FuzzTarget = int (*)(const std::uint8_t*, std::size_t);

struct Target {
  const char* Name;  // the directory of its inputs under fuzz/regressions
  FuzzTarget Run;
};

const Target Targets[] = {
    {"readhar_fuzz", ReadHarFuzzOne},
    {"islahey_fuzz", IsLaheyFuzzOne},
    {"roundtrip_fuzz", RoundTripFuzzOne},
    {"memread_fuzz", MemReadFuzzOne},
    {"viewapi_fuzz", ViewApiFuzzOne},
    {"csvimport_fuzz", CsvImportFuzzOne},
    {"mapping_fuzz", MappingFuzzOne},
};

std::vector<std::filesystem::path> Inputs(const std::string& Target) {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = std::filesystem::path(HAR_FUZZ_DIR) / "regressions" / Target;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FuzzRegressions, EveryKeptInputPassesItsTargetsChecks) {
  int replayed = 0;
  for (const Target& t : Targets) {
    for (const auto& path : Inputs(t.Name)) {
      SCOPED_TRACE(path.string());
      const testutil::Bytes input = testutil::ReadFileBytes(path.string());
      // The child hands its process id over first: a run that traps leaves
      // its scratch files, removed here.
      int ids[2];
      ASSERT_EQ(::pipe(ids), 0);
      std::string text;
      const bool passed = testutil::InChild(
          [&] {
            const pid_t self = ::getpid();
            if (::write(ids[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self)) return std::string("no pipe");
            t.Run(input.data(), input.size());
            return std::string("returned");
          },
          text);
      ::close(ids[1]);
      pid_t child = 0;
      if (::read(ids[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child)) fuzzutil::RemoveScratchOf(child);
      ::close(ids[0]);
      EXPECT_TRUE(passed) << "the target's checks stopped the run";
      EXPECT_EQ(text, "returned");
      ++replayed;
    }
  }
  // The regressions kept so far: one for readhar, two for roundtrip, one for memread, one for viewapi.
  EXPECT_GE(replayed, 5);
}

}  // namespace
