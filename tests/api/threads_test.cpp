// Several threads reading and writing different files at the same time, each
// with its own error texts. Run under ThreadSanitizer by the test command
// (HAR_TSAN), where any data race fails the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/har_api.h"
#include "harfile/readfile.h"
#include "harfile/writefile.h"
#include "support/fixtures.h"
#include "support/testutil.h"
#include "tools/lib/summary.h"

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

// The C++ interface takes no lock of its own: threads read (whole and
// lazily), write and stream different files at once, and share the headers
// of one lazily opened file; each sees what one thread alone sees.
TEST_F(ThreadsTest, InterfaceUsedFromThreadsAtOnce) {
  namespace api = korvast::har;
  constexpr int Threads = 6;
  const std::string sources[3] = {testutil::DataFile("example-lahey.har"), testutil::DataFile("example-fujitsu.har"),
                                  testutil::DataFile("layouts-lahey.har")};
  testutil::TempDir dir;
  api::WriteOptions o;
  o.program = "threads";
  o.date = "DATE";
  o.durable = false;
  std::string summary[3];
  // What File::write ([0]) and the Writer ([1]) write for each source.
  testutil::Bytes written[2][3];
  auto writeWith = [&](int How, const api::File& F, const std::string& Target) {
    if (How == 0) {
      F.write(Target, o);
      return;
    }
    api::Writer w(Target, o);
    for (const api::Header& h : F) w.add(h);
    w.commit();
  };
  for (int s = 0; s < 3; ++s) {
    const api::File f = api::File::read(sources[s]);
    summary[s] = HarFileSummary(&f.record());
    for (int how = 0; how < 2; ++how) {
      const std::string ref = dir.file("ref" + std::to_string(how) + std::to_string(s));
      writeWith(how, f, ref);
      written[how][s] = testutil::ReadFileBytes(ref);
    }
  }
  const api::File shared = api::File::open(sources[0]);

  std::vector<std::string> failures(Threads);
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < Threads; ++t)
      pool.emplace_back([&, t] {
        std::string& out = failures[t];
        try {
          for (int round = 0; round < 3 && out.empty(); ++round) {
            const int s = (t + round) % 3;
            const api::File f = (t + round) % 2 ? api::File::open(sources[s]) : api::File::read(sources[s]);
            if (HarFileSummary(&f.record()) != summary[s]) out = "read differs: " + sources[s];
            const std::string target = dir.file(std::to_string(t) + "t");
            writeWith(round % 2, f, target);
            if (out.empty() && testutil::ReadFileBytes(target) != written[round % 2][s])
              out = "written differs: " + sources[s];
            const api::Header& h = shared.headers()[static_cast<std::size_t>(t) % shared.size()];
            (void)h.record();
          }
        } catch (const std::exception& e) {
          out = e.what();
        }
      });
  }
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(HarFileSummary(&shared.record()), summary[0]);
}

}  // namespace
