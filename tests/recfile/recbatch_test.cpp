// Runs of records written inside a TRecordBatch: the same bytes as record by
// record, without a flush per record, and failures reported by the routine
// whose write met them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recfile/recbuf.h"
#include "recfile/recfile.h"
#include "recfile/syscalls.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::TempDir;

constexpr const char* NoSpace = "cannot write to disk (probably no space)";

// Write system calls of this process so far, from /proc/self/io; -1 without it.
long long WriteCalls() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long long v;
  while (in >> key >> v)
    if (key == "syscw:") return v;
  return -1;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

// Records I of the test file, from both record routines: plain records of
// 0..69 bytes, structured ones of up to 8 KB of elements, and at I = 700 one
// whose element block is larger than the batch buffer.
bool PutRecord(TLaheyFile& F, int I, TFileFlavour Fl, std::string& Err) {
  if (I % 2 == 0) {
    const Bytes d = Pattern(static_cast<std::size_t>(I % 70), static_cast<std::uint8_t>(I));
    return WriteLaheyRec(F, d.data(), static_cast<std::int32_t>(d.size()), Fl, Err);
  }
  const std::int64_t n = I == 701 ? TLaheyFile::BatchWriteBufSize / 4 + 1000 : (I * 131) % 2000;
  const Bytes head = Pattern(8, static_cast<std::uint8_t>(I + 1));
  const Bytes elms = Pattern(static_cast<std::size_t>(4 * n), static_cast<std::uint8_t>(I + 2));
  return WriteRecBuf(F, head.data(), 8, elms.data(), n, 4, Fl, Err);
}
constexpr int kRecords = 1500;

TEST(TRecordBatch, SameBytesWithoutAFlushPerRecord) {
  TempDir dir;
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(FlavourName(fl));
    std::string err;
    const std::string plain = dir.file("plain.har"), batched = dir.file("batched.har");
    {
      TLaheyFile F;
      ASSERT_TRUE(CreateLaheyFile(F, plain, fl, err)) << err;
      for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(PutRecord(F, i, fl, err)) << i << ": " << err;
      ASSERT_TRUE(WriteLaheyRec(F, "LAST", 4, fl, err)) << err;
      ASSERT_TRUE(F.CloseChecked());
    }
    const Bytes expect = testutil::ReadFileBytes(plain);
    const auto lead = static_cast<std::uintmax_t>(fl == FlavourLahey ? 1 : 0);

    TLaheyFile F;
    ASSERT_TRUE(CreateLaheyFile(F, batched, fl, err)) << err;
    const long long calls0 = WriteCalls();
    {
      TRecordBatch batch(F);
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(PutRecord(F, i, fl, err)) << i << ": " << err;
      EXPECT_EQ(std::filesystem::file_size(batched), lead);  // still in the buffer
      for (int i = 10; i < kRecords; ++i) ASSERT_TRUE(PutRecord(F, i, fl, err)) << i << ": " << err;
      ASSERT_TRUE(batch.Finish(err)) << err;
    }
    const long long calls1 = WriteCalls();
    const auto before = std::filesystem::file_size(batched);
    EXPECT_EQ(before + 4 + 2 * (fl == FlavourLahey ? 1 : 4), expect.size());  // all but LAST is in the file
    // Outside the batch every record is flushed again at its end.
    ASSERT_TRUE(WriteLaheyRec(F, "LAST", 4, fl, err)) << err;
    EXPECT_EQ(std::filesystem::file_size(batched), expect.size());
    ASSERT_TRUE(F.CloseChecked());
    EXPECT_TRUE(testutil::ReadFileBytes(batched) == expect);
    if (calls0 >= 0) {
      // About 5 MB: one call per megabyte and one for the large element block,
      // where record by record takes one per record.
      EXPECT_LE(calls1 - calls0, static_cast<long long>(expect.size() / TLaheyFile::BatchWriteBufSize) + 4);
    }
  }
}

// On a full device the record whose write finds the buffer full fails, with
// the text and tag of its routine; records before it only filled the
// buffer. A batch whose buffer never filled fails in Finish.
TEST(TRecordBatch, DiskFullIsReportedWhereTheBufferIsFlushed) {
  const Bytes head = Pattern(12, 1), elms = Pattern(4000, 2);
  struct Case {
    const char* Routine;
    std::int64_t Framed;  // bytes of one record with its markers (new framing)
  };
  for (const Case& c : {Case{"WriteRecBuf", 4 + 4 + 12 + 4000 + 4}, Case{"WriteLaheyRec", 4 + 4000 + 4}}) {
    SCOPED_TRACE(c.Routine);
    const bool recBuf = std::string(c.Routine) == "WriteRecBuf";
    auto put = [&](TLaheyFile& F, std::string& Err) {
      return recBuf ? WriteRecBuf(F, head.data(), 12, elms.data(), 1000, 4, FlavourFujitsu, Err)
                    : WriteLaheyRec(F, elms.data(), 4000, FlavourFujitsu, Err);
    };
    std::string err;
    TLaheyFile F;
    ASSERT_TRUE(F.Create("/dev/full"));
    TRecordBatch batch(F);
    const std::int64_t fit = TLaheyFile::BatchWriteBufSize / c.Framed;
    for (std::int64_t i = 0; i < fit; ++i) ASSERT_TRUE(put(F, err)) << i << ": " << err;
    EXPECT_FALSE(put(F, err));
    EXPECT_EQ(err, std::string(NoSpace) + " [" + c.Routine + "]");
    EXPECT_FALSE(put(F, err));  // the lost bytes are remembered
    EXPECT_FALSE(batch.Finish(err));
    EXPECT_EQ(err, std::string(NoSpace) + " [WriteRecBuf]");
  }
  TLaheyFile F;
  ASSERT_TRUE(F.Create("/dev/full"));
  TRecordBatch batch(F);
  std::string err;
  EXPECT_TRUE(WriteRecBuf(F, head.data(), 12, elms.data(), 10, 4, FlavourLahey, err)) << err;
  EXPECT_FALSE(batch.Finish(err));
  EXPECT_EQ(err, std::string(NoSpace) + " [WriteRecBuf]");
  EXPECT_FALSE(F.CloseChecked());
}

// A batch left on a failure path loses nothing: its bytes leave with the
// next flush. Batches nest: an inner Finish flushes but the outer batch goes on.
TEST(TRecordBatch, LeftWithoutFinishAndNested) {
  TempDir dir;
  const std::string path = dir.file("left.har");
  std::string err;
  TLaheyFile F;
  ASSERT_TRUE(CreateLaheyFile(F, path, FlavourFujitsu, err)) << err;
  {
    TRecordBatch outer(F);
    {
      TRecordBatch inner(F);
      ASSERT_TRUE(WriteLaheyRec(F, "ABCD", 4, FlavourFujitsu, err)) << err;
      ASSERT_TRUE(inner.Finish(err)) << err;
    }
    EXPECT_EQ(std::filesystem::file_size(path), 12u);
    EXPECT_TRUE(F.InBatch());
    ASSERT_TRUE(WriteLaheyRec(F, "EFGH", 4, FlavourFujitsu, err)) << err;
    EXPECT_EQ(std::filesystem::file_size(path), 12u);
  }
  EXPECT_FALSE(F.InBatch());
  ASSERT_TRUE(F.CloseChecked());
  const Bytes expect = testutil::Concat({testutil::FujitsuFrame(Bytes{'A', 'B', 'C', 'D'}),
                                         testutil::FujitsuFrame(Bytes{'E', 'F', 'G', 'H'})});
  EXPECT_TRUE(testutil::ReadFileBytes(path) == expect);
}

// Element runs written as kept go to the file by reference, gathered with
// the buffered bytes around them: the same bytes as record by record, also
// when the system takes a gathered write only in part or is interrupted, and
// written before the batch ends even when it ends without Finish (the runs
// may be gone after it).
int gWritevCalls = 0;
const TSysCalls kStingyWritev = {
    RealSysCalls().Open,
    RealSysCalls().Write,
    RealSysCalls().FdataSync,
    RealSysCalls().FSync,
    RealSysCalls().Rename,
    [](int Fd, const iovec* Iov, int /*Count*/) -> ssize_t {
      if (++gWritevCalls % 3 == 0) {
        errno = EINTR;
        return -1;
      }
      // At most 7777 bytes, cut inside a piece.
      iovec part[1] = {Iov[0]};
      part[0].iov_len = std::min<std::size_t>(part[0].iov_len, 7777);
      return RealSysCalls().Writev(Fd, part, 1);
    },
};

TEST(TRecordBatch, KeptRunsGoByReference) {
  TempDir dir;
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(FlavourName(fl));
    std::string err;
    const std::string plain = dir.file("plain.har"), kept = dir.file("kept.har");
    // Records of elements in two runs; odd ones kept, so that buffered and
    // kept bytes alternate, over more pieces than one gathered write takes.
    std::vector<Bytes> heads, firsts, seconds;
    for (int i = 0; i < 400; ++i) {
      heads.push_back(Pattern(8, static_cast<std::uint8_t>(i)));
      firsts.push_back(Pattern(static_cast<std::size_t>(4 * (1024 + i)), static_cast<std::uint8_t>(i + 1)));
      seconds.push_back(Pattern(static_cast<std::size_t>(4 * ((i * 37) % 1500)), static_cast<std::uint8_t>(i + 2)));
    }
    auto put = [&](TLaheyFile& F, int i, bool Kept) {
      const Bytes& a = firsts[static_cast<std::size_t>(i)];
      const Bytes& b = seconds[static_cast<std::size_t>(i)];
      const std::int64_t n = static_cast<std::int64_t>(a.size() + b.size()) / 4;
      if (!Kept) {
        Bytes both = testutil::Concat({a, b});
        return WriteRecBuf(F, heads[static_cast<std::size_t>(i)].data(), 8, both.data(), n, 4, fl, err);
      }
      const TPiece runs[2] = {{a.data(), static_cast<std::int64_t>(a.size())},
                              {b.data(), static_cast<std::int64_t>(b.size())}};
      return WriteRecBufKept(F, heads[static_cast<std::size_t>(i)].data(), 8, runs, n, 4, fl, err);
    };
    {
      TLaheyFile F;
      ASSERT_TRUE(CreateLaheyFile(F, plain, fl, err)) << err;
      for (int i = 0; i < 400; ++i) ASSERT_TRUE(put(F, i, false)) << i << ": " << err;
      ASSERT_TRUE(F.CloseChecked());
    }
    SetSysCalls(&kStingyWritev);
    gWritevCalls = 0;
    TLaheyFile F;
    ASSERT_TRUE(CreateLaheyFile(F, kept, fl, err)) << err;
    {
      TRecordBatch batch(F);
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(put(F, i, i % 2 == 1)) << i << ": " << err;
      ASSERT_TRUE(batch.Finish(err)) << err;
    }
    {
      TRecordBatch left(F);  // ends on a failure path, without Finish
      for (int i = 300; i < 400; ++i) ASSERT_TRUE(put(F, i, i % 2 == 1)) << i << ": " << err;
    }
    for (Bytes& b : firsts) std::fill(b.begin(), b.end(), 0xEE);  // the runs change once the batch is over
    const bool closed = F.CloseChecked();
    SetSysCalls(nullptr);
    ASSERT_TRUE(closed);
    EXPECT_GT(gWritevCalls, 0);
    EXPECT_TRUE(testutil::ReadFileBytes(kept) == testutil::ReadFileBytes(plain));
  }
}

}  // namespace
