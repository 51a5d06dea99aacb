// Files in memory: reading an image gives what reading the file gives
// (headers, texts, tags), on every interoperability file and on every prefix
// of one of them; writing into memory gives the bytes written to disk.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "harfile/harfile.h"
#include "harfile/readfile.h"
#include "harfile/writefile.h"
#include "recfile/recfile.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"
#include "tools/lib/summary.h"

using namespace korvast::har;

namespace {

const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::All));

const char* const kFixtures[] = {"example-fujitsu.har",      "example-fujitsu.Output-sparse.har",
                                 "example-lahey.har",        "example-lahey.Output.har",
                                 "example-lahey.copy.har",   "fortran-written.har",
                                 "layouts-lahey.har"};

std::span<const std::byte> AsImage(const testutil::Bytes& B) { return std::as_bytes(std::span(B)); }

// Everything a whole-file read tells: the verdict, BadSeen, the text and
// the summary of what was read; and the flavour detection's verdict.
std::string ReadOutcome(const TByteSource& Source, bool SkipBad) {
  THarFile* HF = nullptr;
  bool bad = false;
  std::string err;
  const bool ok = ReadHarFile(Source, HF, false, SkipBad, bad, err);
  std::string out = std::string(ok ? "ok" : "failed") + (bad ? " bad" : "") + " |" + err + "|\n";
  if (HF != nullptr) out += HarFileSummary(HF);
  FreeHarData(HF, ScratchErrMsg);
  TFileFlavour fl = 9;
  const bool is = IsWhichLaheyFile(Source, fl, err);
  out += "detected " + std::to_string(is) + " " + std::to_string(fl) + " |" + err + "|\n";
  return out;
}

TEST(ReadImage, AgreesWithTheFileOnEveryFixture) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const std::string path = testutil::DataFile(name);
    const testutil::Bytes bytes = testutil::ReadFileBytes(path);
    for (bool skip : {false, true}) {
      const std::string disk = ReadOutcome(TByteSource::File(path), skip);
      EXPECT_EQ(ReadOutcome(TByteSource::Memory(AsImage(bytes), path), skip), disk);
      EXPECT_EQ(disk.rfind("ok |", 0), 0u) << disk;  // the fixtures read whole
    }
  }
  // The span overload of ReadHarFile is the same read.
  const testutil::Bytes bytes = testutil::ReadFileBytes(testutil::DataFile("layouts-lahey.har"));
  THarFile* HF = nullptr;
  bool bad = true;
  std::string err;
  ASSERT_TRUE(ReadHarFile(AsImage(bytes), "layouts", HF, false, false, bad, err)) << err;
  EXPECT_FALSE(bad);
  EXPECT_GT(HF->NHeaders, 0);
  FreeHarData(HF, ScratchErrMsg);
}

// Each cut of a file fails (or reads) in memory exactly as on disk: at the
// lead byte, inside markers, inside records, between headers.
TEST(ReadImage, AgreesWithTheFileOnEveryPrefix) {
  const testutil::Bytes whole = testutil::ReadFileBytes(testutil::DataFile("example-lahey.har"));
  ASSERT_GT(whole.size(), 1000u);
  testutil::TempDir dir;
  const std::string path = dir.file("cut.har");
  int failures = 0;
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const testutil::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    testutil::WriteFileBytes(path, cut);
    for (bool skip : {false, true}) {
      const std::string disk = ReadOutcome(TByteSource::File(path), skip);
      const std::string memory = ReadOutcome(TByteSource::Memory(AsImage(cut), path), skip);
      if (memory != disk && ++failures <= 3) ADD_FAILURE() << "prefix of " << n << " bytes:\n" << disk << "---\n" << memory;
    }
  }
  EXPECT_EQ(failures, 0);
  // The detection refuses an empty image with the file's text.
  std::string err;
  TFileFlavour fl = 0;
  EXPECT_FALSE(IsWhichLaheyFile(TByteSource::Memory({}, "none"), fl, err));
  EXPECT_EQ(err, "Empty file:none [IsWhichLaheyFile]");
}

// A record longer than the read buffer goes straight into the reader's
// memory, with the bytes after it into the buffer in the same call. (The
// library's writers keep records shorter; other programs need not.) From an
// image, such a record and the header after it read as they do from the file.
TEST(ReadImage, RecordLongerThanTheReadBuffer) {
  constexpr std::int32_t n = 3000;
  constexpr std::size_t len = 100;
  static_assert(n * len > TLaheyFile::ReadBufSize);
  std::vector<std::string> strings;
  for (std::int32_t i = 1; i <= n; ++i) strings.push_back("string " + std::to_string(i));
  testutil::TempDir dir;
  for (TFileFlavour flavour : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(FlavourName(flavour));
    const testutil::Bytes bytes = testutil::Framed(
        flavour, {testutil::Str("LONG"), testutil::DescRec("1C", "FULL", "one long record", {2, n, len}),
                  testutil::StrRec(1, n, strings, len), testutil::Str("NEXT"),
                  testutil::DescRec("1C", "FULL", "after it", {2, 1, 5}), testutil::StrRec(1, 1, {"after"}, 5)});
    const std::string path = dir.file("long.har");
    testutil::WriteFileBytes(path, bytes);
    const std::string disk = ReadOutcome(TByteSource::File(path), false);
    EXPECT_EQ(ReadOutcome(TByteSource::Memory(AsImage(bytes), path), false), disk);
    THarFile* HF = nullptr;
    bool bad = false;
    std::string err;
    ASSERT_TRUE(ReadHarFile(AsImage(bytes), "long", HF, false, false, bad, err)) << err;
    ASSERT_EQ(HF->NHeaders, 2);
    const THeadRec& first = *HF->Headers[1];
    ASSERT_EQ(first.NStrings, n);
    EXPECT_EQ(PStrVecAt(first.HeadStrings, 1), "string 1");
    EXPECT_EQ(PStrVecAt(first.HeadStrings, n), "string 3000");
    EXPECT_EQ(PStrVecAt(HF->Headers[2]->HeadStrings, 1), "after");
    FreeHarData(HF, ScratchErrMsg);
  }
}

TEST(WriteImage, SameBytesAsTheFile) {
  testutil::TempDir dir;
  for (const char* name : kFixtures) {
    for (TFileFlavour flavour : {FlavourLahey, FlavourFujitsu}) {
      SCOPED_TRACE(std::string(name) + " flavour " + std::to_string(flavour));
      std::vector<std::byte> image;
      testutil::Bytes onDisk;
      for (bool memory : {false, true}) {
        THarFile* HF = nullptr;
        bool bad = false;
        std::string err;
        ASSERT_TRUE(ReadHarFile(testutil::DataFile(name), HF, false, false, bad, err)) << err;
        HF->Flavour = flavour;
        const std::string out = dir.file("out.har");
        const bool ok = memory ? WriteHarFile(image, "image_test", "16-DEC-2026 12:00:00", HF, err)
                               : WriteHarFile(out, "image_test", "16-DEC-2026 12:00:00", HF, err);
        FreeHarData(HF, ScratchErrMsg);
        ASSERT_TRUE(ok) << err;
        if (!memory) onDisk = testutil::ReadFileBytes(out);
      }
      ASSERT_GT(onDisk.size(), 0u);
      testutil::Bytes inMemory(image.size());
      std::memcpy(inMemory.data(), image.data(), image.size());
      EXPECT_TRUE(inMemory == onDisk);
    }
  }
}

// A file object refused by the checks writes nothing: the buffer keeps what
// it held, and the text is the one writing to disk gives.
TEST(WriteImage, RefusalLeavesTheBufferAlone) {
  THarFile* HF = nullptr;
  std::string err;
  ASSERT_TRUE(NewHarFileObject(HF, err));
  THeadRec* h = nullptr;
  ASSERT_TRUE(NewHeader(h, "ABCD", "strings", "1C", "FULL", err));
  h->NStrings = 1;
  h->LenString = 0;  // refused before anything is written
  HF->NHeaders = 1;
  HF->Headers[1] = h;
  std::vector<std::byte> image(3, std::byte{7});
  EXPECT_FALSE(WriteHarFile(image, "p", "d", HF, err));
  EXPECT_EQ(err, "LenString<=0 [Write1CData] [WriteHead:ABCD] [WriteHarFile]");
  EXPECT_EQ(image, std::vector<std::byte>(3, std::byte{7}));
  FreeHarData(HF, ScratchErrMsg);
}

}  // namespace
