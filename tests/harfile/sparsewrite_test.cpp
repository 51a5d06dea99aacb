// Sparse storage written through the entry points a user calls: the classic
// WriteHarFile, the interface's File::write and `har convert --storage
// sparse`, with counts of entries around the end of a sparse data record
// (MaxSparsePerRec of them), in both framings, every value read back.
// These counts, at most a quarter of the values, take the writer's one-pass
// path (entries gathered while counted, written from the gathered runs).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "harfile/harfile.h"
#include "harfile/readfile.h"
#include "harfile/realwrite.h"
#include "harfile/writefile.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::TempDir;

class SparseWrite : public testutil::LibraryTest<testutil::Modules::All> {};

// Rows x 4 values (file order, dimension 1 fastest) of which NNZ are not
// zero: one in every run of four at a place that moves, the first value and
// the last among them.
struct TArray {
  std::size_t Rows = 0;
  std::vector<float> Values;
};

TArray MakeArray(std::int32_t NNZ) {
  TArray a;
  a.Rows = static_cast<std::size_t>(NNZ) + 1;  // four times NNZ values and four more
  a.Values.assign(4 * a.Rows, 0.0f);
  for (std::int32_t k = 0; k < NNZ; ++k) {
    const std::size_t at = k == 0         ? 0
                           : k == NNZ - 1 ? a.Values.size() - 1
                                          : 4 * static_cast<std::size_t>(k) + (k * 7u + k / 3u) % 4;
    a.Values[at] = (k % 2 == 0 ? 1.0f : -1.0f) * (static_cast<float>(k) + 0.25f);
  }
  return a;
}

std::int32_t CountEntries(const std::vector<float>& V) {
  std::int32_t n = 0;
  for (float x : V) n += x != 0.0f ? 1 : 0;
  return n;
}

WriteOptions Options(Framing F, Storage S) {
  WriteOptions o;
  o.framing = F;
  o.storage = S;
  o.program = "P";
  o.date = "D";
  return o;
}

// Every value of header SPRS of Path, read by ReadHarFile, against Want;
// its storage on disk is sparse.
void ExpectClassicValues(const std::string& Path, const std::vector<float>& Want) {
  THarFile* HF = nullptr;
  std::string err;
  bool bad = false;
  ASSERT_TRUE(ReadHarFile(Path, HF, false, false, bad, err)) << err;
  const std::int32_t i = FindHeader(HF, "SPRS");
  ASSERT_GT(i, 0);
  const THeadRec* H = HF->Headers[static_cast<std::size_t>(i)];
  EXPECT_EQ(H->Storage.str(), "SPSE");
  const float* v = Mat7Data(H->HeadMat);
  ASSERT_NE(v, nullptr);
  std::size_t differ = 0;
  for (std::size_t k = 0; k < Want.size(); ++k) differ += v[k] != Want[k] ? 1 : 0;
  EXPECT_EQ(differ, 0u);
  FreeHarData(HF, ScratchErrMsg);
}

// The same through File::read.
void ExpectValues(const std::string& Path, Framing F, const std::vector<float>& Want) {
  const File back = File::read(Path);
  EXPECT_EQ(back.framing(), F);
  const Header& h = back["SPRS"];
  EXPECT_EQ(h.storage(), "SPSE");
  const std::span<const float> v = h.reals();
  ASSERT_EQ(v.size(), Want.size());
  std::size_t differ = 0;
  for (std::size_t k = 0; k < Want.size(); ++k) differ += v[k] != Want[k] ? 1 : 0;
  EXPECT_EQ(differ, 0u);
}

// Runs the har program; its exit status.
int RunHar(const std::vector<std::string>& Args) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("KORVAST_HAR_SYNC", "0", 1);
    std::vector<char*> argv{const_cast<char*>("har")};
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(HAR_BINARY_DIR "/har", argv.data());
    _exit(127);
  }
  int ws = 0;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws)) return -1;
  return WEXITSTATUS(ws);
}

TEST_F(SparseWrite, EntriesAroundARecordEndReadBackThroughEveryEntryPoint) {
  static_assert(MaxSparsePerRec == 2333);
  TempDir dir;
  for (const std::int32_t nnz : {2332, 2333, 2334, 4666}) {
    const TArray a = MakeArray(nnz);
    ASSERT_EQ(CountEntries(a.Values), nnz);
    ASSERT_GE(a.Values.size(), 4u * static_cast<std::size_t>(nnz));
    File built;
    built.add(Header::reals("SPRS", "entries around a record end", {a.Rows, 4}, a.Values));
    for (const Framing framing : {Framing::old_lahey, Framing::new_fujitsu}) {
      const std::string fr(to_string(framing));
      SCOPED_TRACE(std::to_string(nnz) + " entries, framing " + fr);

      // File::write, sparse storage asked for.
      const std::string api = dir.file("api-" + fr + ".har");
      built.write(api, Options(framing, Storage::sparse));
      ExpectValues(api, framing, a.Values);
      ExpectClassicValues(api, a.Values);

      // WriteHarFile under the threshold 70 (three zeros in four: sparse).
      const std::string full = dir.file("full-" + fr + ".har");
      built.write(full, Options(framing, Storage::full));
      EXPECT_EQ(File::read(full)["SPRS"].storage(), "FULL");
      THarFile* HF = nullptr;
      std::string err;
      bool bad = false;
      ASSERT_TRUE(ReadHarFile(full, HF, false, false, bad, err)) << err;
      const std::string classic = dir.file("classic-" + fr + ".har");
      EXPECT_TRUE(WriteHarFile(classic, "P", "D", HF, TWriteOptions{.Sync = false}, 70, err)) << err;
      FreeHarData(HF, ScratchErrMsg);
      ExpectValues(classic, framing, a.Values);
      // The same bytes as the interface's sparse write.
      EXPECT_EQ(testutil::ReadFileBytes(classic), testutil::ReadFileBytes(api));

      // har convert of the full file to sparse storage.
      const std::string converted = dir.file("convert-" + fr + ".har");
      ASSERT_EQ(RunHar({"convert", full, converted, "--framing", fr, "--storage", "sparse"}), 0);
      ExpectValues(converted, framing, a.Values);
      ExpectClassicValues(converted, a.Values);
    }
  }
}

}  // namespace
