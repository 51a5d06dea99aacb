// Several threads reading and writing different files at the same time, each
// with its own error texts. Run under ThreadSanitizer by the test command
// (HAR_TSAN), where any data race fails the run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harfile/readfile.h"
#include "harfile/writefile.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

class ThreadsTest : public testutil::LibraryTest<testutil::Modules::All> {};

// Reads Source, writes it to Target and reads that back; the bytes written
// go to Written. Returns the first error text met (empty when all went well).
std::string CopyFile(const std::string& Source, const std::string& Target, testutil::Bytes& Written) {
  THarFile* hf = nullptr;
  bool bad = false;
  std::string err;
  if (!ReadHarFile(Source, hf, false, false, bad, err)) return "read: " + err;
  if (!WriteHarFile(Target, "threads", "DATE", hf, err)) {
    FreeHarData(hf, err);
    return "write: " + err;
  }
  FreeHarData(hf, err);
  Written = testutil::ReadFileBytes(Target);
  THarFile* back = nullptr;
  if (!ReadHarFile(Target, back, false, false, bad, err)) return "read back: " + err;
  FreeHarData(back, err);
  return {};
}

std::string NoSuchFileText(const std::string& Path) {
  return "No such file:" + Path + " [IsWhichLaheyFile] [OpenLaheyFile] [ReadMoreIntoHarFile] [ReadHarFile]";
}

TEST_F(ThreadsTest, DifferentFilesReadAndWrittenAtOnce) {
  constexpr int Threads = 8;
  constexpr int Rounds = 3;
  const std::string sources[2] = {testutil::DataFile("example-lahey.har"), testutil::DataFile("layouts-lahey.har")};
  testutil::TempDir dir;

  // What one thread alone writes for each source.
  testutil::Bytes want[2];
  for (int s = 0; s < 2; ++s) ASSERT_EQ(CopyFile(sources[s], dir.file("ref" + std::to_string(s)), want[s]), "");
  ASSERT_FALSE(want[0].empty());

  std::vector<std::string> failures(Threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < Threads; ++t) {
    pool.emplace_back([&, t] {
      std::string& out = failures[t];
      for (int round = 0; round < Rounds && out.empty(); ++round) {
        const int s = (t + round) % 2;
        const std::string target = dir.file(std::to_string(t) + "t.har");
        testutil::Bytes written;
        out = CopyFile(sources[s], target, written);
        if (out.empty() && written != want[s]) out = "bytes written differ from " + sources[s];
        // A failure of this thread carries this thread's own text.
        const std::string missing = dir.file("missing-" + std::to_string(t) + ".har");
        THarFile* hf = nullptr;
        bool bad = false;
        std::string err;
        if (out.empty() && (ReadHarFile(missing, hf, false, false, bad, err) || err != NoSuchFileText(missing)))
          out = "missing file gave: " + err;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // The fixture checks that every byte is returned, the record buffers of the
  // threads included.
}

}  // namespace
