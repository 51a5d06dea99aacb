// The byte file, both record framings, flavour detection and opening.
#include "recfile/recfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "recfile/framing.h"
#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::Concat;
using testutil::FujitsuFrame;
using testutil::Hex;
using testutil::LaheyFrame;
using testutil::LE32;
using testutil::TempDir;

const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::Records));

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

const Bytes kLead{0xFD};

// Writes Data as one record into a new file and returns the file's bytes.
Bytes WriteOne(const TempDir& dir, const Bytes& Data, TFileFlavour Flavour) {
  // A fresh file each time: truncating a large file that was just written
  // makes the file system write it out first.
  const std::string path = dir.file("one.har");
  std::remove(path.c_str());
  testutil::MakeFile(path, Flavour, [&](TLaheyFile& F) {
    std::string err;
    EXPECT_TRUE(WriteLaheyRec(F, Data.data(), static_cast<std::int32_t>(Data.size()), Flavour, err)) << err;
  });
  return testutil::ReadFileBytes(path);
}

// Syscall counters of this process, from /proc/self/io; none on Windows
// (under Wine the Unix process's file can be opened through drive Z:, but it
// counts Wine's own calls as well).
struct IoCounts {
  long long syscr = -1, syscw = -1, rchar = -1;
};
IoCounts ReadIoCounts() {
  IoCounts c;
#ifndef _WIN32
  std::ifstream in("/proc/self/io");
  std::string key;
  long long v;
  while (in >> key >> v) {
    if (key == "syscr:") c.syscr = v;
    if (key == "syscw:") c.syscw = v;
    if (key == "rchar:") c.rchar = v;
  }
#endif
  return c;
}

// ---- framing, byte for byte ------------------------------------------------

struct FrameCase {
  std::size_t Len;
  TFileFlavour Flavour;
  const char* Before;  // the file's bytes before the data
  const char* After;   // and after it
};

TEST(Framing, WrittenBytesAndReadBack) {
  const FrameCase cases[] = {
      {4, FlavourLahey, "FD 10", "14"},
      {100, FlavourLahey, "FD 91 01", "01 99"},
      {0, FlavourLahey, "FD 00", "04"},
      {62, FlavourLahey, "FD F8", "FC"},
      {Marker1Limit - 1, FlavourLahey, "FD FC", "01 01"},
      {Marker1Limit, FlavourLahey, "FD 01 01", "01 09"},
      {Marker2Limit - 1, FlavourLahey, "FD FD FF", "01 00 06"},
      {Marker2Limit, FlavourLahey, "FD 02 00 01", "01 00 0E"},
      {Marker3Limit - 1, FlavourLahey, "FD FE FF FF", "01 00 00 0B"},
      {Marker3Limit, FlavourLahey, "FD 03 00 00 01", "01 00 00 13"},
      {MaxRecLen, FlavourLahey, "FD 03 48 E8 01", "01 E8 48 13"},
      {4, FlavourFujitsu, "04 00 00 00", "04 00 00 00"},
      {0, FlavourFujitsu, "00 00 00 00", "00 00 00 00"},
      {MaxRecLen, FlavourFujitsu, "00 12 7A 00", "00 12 7A 00"},
  };
  TempDir dir;
  std::vector<std::uint8_t> back(MaxRecLen);
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.Len) + " flavour " + std::to_string(c.Flavour));
    Bytes data = c.Len == 4 ? Hex("41 42 43 44") : Pattern(c.Len);
    Bytes want = Concat({Hex(c.Before), data, Hex(c.After)});
    Bytes got = WriteOne(dir, data, c.Flavour);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "head " << testutil::ToHex(Bytes(got.begin(), got.begin() + 6));
    // The independent framing of the test helpers agrees.
    EXPECT_TRUE(got == testutil::Framed(c.Flavour, {data}));

    // Read back: one record, and then the end of the file.
    TLaheyFile F;
    ASSERT_TRUE(F.OpenRead(dir.file("one.har")));
    std::string err;
    if (c.Flavour == FlavourLahey) {
      std::uint8_t b;
      ASSERT_TRUE(FileRead(F, &b, 1, err));
    }
    std::int32_t len = -1;
    ASSERT_TRUE(GetLaheyRec(F, back.data(), len, c.Flavour, err)) << err;
    EXPECT_EQ(len, static_cast<std::int32_t>(c.Len));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_TRUE(F.Eof());
  }
}

TEST(Framing, MarkerSizes) {
  // The smallest and largest value of each marker size, and the largest value
  // four bytes carry.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00"},
      {Marker1Limit - 1, "FC"},
      {Marker1Limit, "01 01"},
      {Marker2Limit - 1, "FD FF"},
      {Marker2Limit, "02 00 01"},
      {Marker3Limit - 1, "FE FF FF"},
      {Marker3Limit, "03 00 00 01"},
      {MarkerMaxLen, "FF FF FF FF"},
  };
  for (const auto& [v, hex] : cases) {
    Bytes want = Hex(hex);
    TRecLenCode c = EncodeRecLen(v);
    EXPECT_EQ(c.NExtra + 1, static_cast<int>(want.size())) << v;
    EXPECT_EQ(RecLenBytes(v), static_cast<int>(want.size())) << v;
    EXPECT_TRUE(Bytes(c.Bytes, c.Bytes + want.size()) == want) << v;
  }
}

// ---- reading single records ------------------------------------------------

struct ReadCase {
  const char* Name;
  Bytes File;  // from the first record on (no lead byte)
  TFileFlavour Flavour;
  const char* Err;
  std::int64_t PosAfter;  // -1: not checked
};

TEST(GetLaheyRec, DamagedRecordsGiveTheirTexts) {
  const Bytes abcd = Hex("41 42 43 44");
  const ReadCase cases[] = {
      {"trailer count bits wrong", Hex("10 41 42 43 44 15"), FlavourLahey,
       "Bad NExtraCheck value [ChkRecLen] [GetLaheyRec]", -1},
      {"trailer value wrong", Hex("10 41 42 43 44 18"), FlavourLahey, "Bad RecLenCheck value [ChkRecLen] [GetLaheyRec]",
       -1},
      {"two-byte trailer value wrong", Concat({Hex("FC"), Pattern(63), Hex("02 01")}), FlavourLahey,
       "Bad RecLenCheck value [ChkRecLen] [GetLaheyRec]", -1},
      {"new trailer differs", Concat({LE32(4), abcd, LE32(5)}), FlavourFujitsu,
       "Bad RecLenCheck value [FujiChkRecLen] [GetLaheyRec]", -1},
      {"new length 8000001", Concat({LE32(MaxRecLen + 1), Pattern(64)}), FlavourFujitsu,
       "File record too long [GetLaheyRec]", 4},
      {"old length 2^30-1", Concat({Hex("FF FF FF FF"), Pattern(64)}), FlavourLahey,
       "File record too long [GetLaheyRec]", 4},
      {"old length 8000001", Concat({Hex("07 48 E8 01"), Pattern(8)}),
       FlavourLahey, "File record too long [GetLaheyRec]", 4},
      {"negative new length", Concat({Hex("FF FF FF FF"), abcd}), FlavourFujitsu, "RecLen<0 [FujiGetRecLen] [GetLaheyRec]",
       -1},
      {"data cut short", Hex("10 41 42"), FlavourLahey, "Unexpected end-of-file [FileRead] [GetLaheyRec]", -1},
      {"old trailer missing", Hex("10 41 42 43 44"), FlavourLahey,
       "Unexpected end-of-file [FileRead] [ChkRecLen] [GetLaheyRec]", -1},
      {"old trailer cut short", Concat({Hex("FC"), Pattern(63), Hex("01")}), FlavourLahey,
       "Unexpected end-of-file [FileRead] [ChkRecLen] [GetLaheyRec]", -1},
      {"new trailer missing", Concat({LE32(4), abcd, Hex("04 00")}), FlavourFujitsu,
       "Unexpected end-of-file [FileRead] [FujiChkRecLen] [GetLaheyRec]", -1},
      {"old marker cut short", Hex("02 01"), FlavourLahey, "Unexpected end-of-file [FileRead] [GetRecLen] [GetLaheyRec]",
       -1},
      {"new marker cut short", Hex("04 00 00"), FlavourFujitsu,
       "Unexpected end-of-file [FileRead] [FujiGetRecLen] [GetLaheyRec]", -1},
      {"end of file", Bytes{}, FlavourLahey, "Unexpected end-of-file [FileRead] [GetRecLen] [GetLaheyRec]", -1},
      // An empty record whose trailer is missing: reading its 0 data bytes at
      // the end of the file already fails.
      {"empty record at the end", Hex("00"), FlavourLahey, "Unexpected end-of-file [FileRead] [GetLaheyRec]", -1},
  };
  TempDir dir;
  std::vector<std::uint8_t> buf(MaxRecLen);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testutil::WriteFileBytes(dir.file("r.har"), c.File);
    TLaheyFile F;
    ASSERT_TRUE(F.OpenRead(dir.file("r.har")));
    std::string err = "old text";
    std::int32_t len = 0;
    EXPECT_FALSE(GetLaheyRec(F, buf.data(), len, c.Flavour, err));
    EXPECT_EQ(err, c.Err);
    if (c.PosAfter >= 0) {
      EXPECT_EQ(F.Position(), c.PosAfter);  // no data read
    }
  }
}

TEST(GetLaheyRec, LongerMarkersThanNeededAreAccepted) {
  // 4-byte records whose leading markers use two and three bytes: their
  // RecLenCheck values are 6 and 7.
  TempDir dir;
  testutil::WriteFileBytes(dir.file("r.har"), Hex("11 00 41 42 43 44 18  12 00 00 61 62 63 64 1C"));
  TLaheyFile F;
  ASSERT_TRUE(F.OpenRead(dir.file("r.har")));
  std::uint8_t buf[16];
  std::string err;
  for (const char* want : {"ABCD", "abcd"}) {
    std::int32_t len = 0;
    ASSERT_TRUE(GetLaheyRec(F, buf, len, FlavourLahey, err)) << err;
    EXPECT_EQ(std::string(buf, buf + len), want);
  }
  EXPECT_TRUE(F.Eof());
}

TEST(FileRead, CountZeroAndTheEnd) {
  TempDir dir;
  testutil::WriteFileBytes(dir.file("r"), Hex("01 02 03"));
  TLaheyFile F;
  ASSERT_TRUE(F.OpenRead(dir.file("r")));
  std::uint8_t b[4];
  std::string err;
  EXPECT_TRUE(FileRead(F, b, 0, err));
  EXPECT_FALSE(FileRead(F, b, 4, err));  // fewer bytes than asked
  EXPECT_EQ(err, "Unexpected end-of-file [FileRead]");
  F.Seek(3);
  err.clear();
  EXPECT_FALSE(FileRead(F, b, 0, err));  // at the end even a count of 0 fails
  EXPECT_EQ(err, "Unexpected end-of-file [FileRead]");
}

// ---- creating and writing ----------------------------------------------------

TEST(CreateLaheyFile, LeadByteAndTruncation) {
  TempDir dir;
  const std::string path = dir.file("c.har");
  testutil::WriteFileBytes(path, Pattern(100));
  std::string err;
  {
    TLaheyFile F;
    ASSERT_TRUE(CreateLaheyFile(F, path, FlavourLahey, err)) << err;
    // The lead byte is on disk as soon as the routine returns.
    EXPECT_TRUE(testutil::ReadFileBytes(path) == Hex("FD"));
    EXPECT_TRUE(F.CloseChecked());
  }
  EXPECT_TRUE(testutil::ReadFileBytes(path) == Hex("FD"));
  {
    TLaheyFile F;
    ASSERT_TRUE(CreateLaheyFile(F, path, 7, err)) << err;  // any flavour but 0 is the new framing
    EXPECT_TRUE(F.CloseChecked());
  }
  EXPECT_TRUE(testutil::ReadFileBytes(path).empty());
}

TEST(CreateLaheyFile, CannotCreate) {
  TempDir dir;
  const std::string path = dir.file("no-such-dir/c.har");
  TLaheyFile F;
  std::string err;
  EXPECT_FALSE(CreateLaheyFile(F, path, FlavourFujitsu, err));
  EXPECT_EQ(err, "Can't create file: " + path + " [CreateLaheyFile]");
  EXPECT_FALSE(F.IsOpen());
}

TEST(WriteFailures, DiskFullIsReportedByTheWritingRoutine) {
  std::string err;
  {
    TLaheyFile F;
    EXPECT_FALSE(CreateLaheyFile(F, "/dev/full", FlavourLahey, err));
    EXPECT_EQ(err, "cannot write to disk (probably no space) [CreateLaheyFile]");
  }
  for (std::size_t len : {std::size_t{4}, std::size_t{3} << 20}) {  // in the buffer, and larger than it
    for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
      SCOPED_TRACE(std::to_string(len) + " bytes, flavour " + std::to_string(fl));
      // The old framing's lead byte is written here by hand: /dev/full refuses it.
      TLaheyFile F;
      ASSERT_TRUE(F.Create("/dev/full"));
      Bytes data = Pattern(len);
      err.clear();
      EXPECT_FALSE(WriteLaheyRec(F, data.data(), static_cast<std::int32_t>(len), fl, err));
      EXPECT_EQ(err, "cannot write to disk (probably no space) [WriteLaheyRec]");
      EXPECT_FALSE(F.CloseChecked());  // the lost bytes are remembered
    }
  }
}

TEST(WriteLaheyRec, RefusesLengthsTheFramingCannotCarry) {
  TempDir dir;
  std::string err;
  TLaheyFile F;
  ASSERT_TRUE(CreateLaheyFile(F, dir.file("w.har"), FlavourLahey, err));
  std::uint8_t b[4] = {};
  EXPECT_FALSE(WriteLaheyRec(F, b, -1, FlavourLahey, err));
  EXPECT_EQ(err, "RecLen<0 [WriteLaheyRec]");
  EXPECT_FALSE(WriteLaheyRec(F, b, 1 << 30, FlavourLahey, err));
  EXPECT_EQ(err, "File record too long [WriteLaheyRec]");
  EXPECT_TRUE(F.CloseChecked());
  EXPECT_TRUE(testutil::ReadFileBytes(dir.file("w.har")) == Hex("FD"));  // nothing was written
}

// The old framing's trailing marker carries the length plus the 4 bytes of
// the leading marker: the longest length it can write is 2^30-5, whose
// trailing marker is the largest value four bytes carry. Every longer
// length is refused instead of written with a wrapped marker.
TEST(CheckWriteLen, EveryLengthWhoseMarkersCannotBeEncodedIsRefused) {
  const std::int64_t top = (std::int64_t{1} << 30) - 5;
  std::string err;
  EXPECT_TRUE(CheckWriteLen(top, FlavourLahey, err)) << err;
  std::uint8_t trail[4];
  ASSERT_EQ(EncodeRecordMarker(trail, top, FlavourLahey, false), 4);
  EXPECT_TRUE(Bytes(trail, trail + 4) == Hex("FF FF FF FF"));
  for (std::int64_t len = top + 1; len <= top + 4; ++len) {
    err.clear();
    EXPECT_FALSE(CheckWriteLen(len, FlavourLahey, err)) << len;
    EXPECT_EQ(err, "File record too long") << len;
  }
  EXPECT_TRUE(CheckWriteLen(INT32_MAX, FlavourFujitsu, err));
  EXPECT_FALSE(CheckWriteLen(std::int64_t{INT32_MAX} + 1, FlavourFujitsu, err));
}

TEST(Buffering, MarkersDoNotCostSystemCalls) {
  if (ReadIoCounts().syscr < 0) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  const std::string path = dir.file("many.har");
  const int n = 2000;
  std::string err;
  {
    // A first file written and read outside the counts: the sanitizer
    // runtime probes memory with writes of its own the first time it checks
    // the dynamic type at each call of the byte store.
    TLaheyFile F;
    ASSERT_TRUE(CreateLaheyFile(F, path, FlavourLahey, err));
    ASSERT_TRUE(WriteLaheyRec(F, "ABCD", 4, FlavourLahey, err));
    ASSERT_TRUE(F.CloseChecked());
    TFileFlavour fl;
    ASSERT_TRUE(OpenLaheyFile(F, path, fl, err)) << err;
    F.Close();
  }
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(static_cast<int>(fl));
    Bytes data = Pattern(37);
    IoCounts w0 = ReadIoCounts();
    {
      TLaheyFile F;
      ASSERT_TRUE(CreateLaheyFile(F, path, fl, err));
      for (int i = 0; i < n; ++i) ASSERT_TRUE(WriteLaheyRec(F, data.data(), 37, fl, err));
      ASSERT_TRUE(F.CloseChecked());
    }
    IoCounts w1 = ReadIoCounts();
    // One write per record (the flush at its end), not one per piece.
    EXPECT_LE(w1.syscw - w0.syscw, n + 2);

    std::vector<std::uint8_t> buf(MaxRecLen);
    IoCounts r0 = ReadIoCounts();
    {
      TLaheyFile F;
      ASSERT_TRUE(F.OpenRead(path));
      if (fl == FlavourLahey) F.Seek(1);
      std::int32_t len;
      for (int i = 0; i < n; ++i) ASSERT_TRUE(GetLaheyRec(F, buf.data(), len, fl, err)) << err;
      EXPECT_TRUE(F.Eof());
    }
    IoCounts r1 = ReadIoCounts();
    // About 90 KB in one buffer fill, plus the reads of /proc/self/io itself.
    EXPECT_LE(r1.syscr - r0.syscr, 6);
  }
}

TEST(Buffering, MixedSizesReadBackInOrder) {
  // Sizes around the buffer sizes, so that reads are served from the buffer,
  // straight into the destination, split between the two, and across the
  // change to the larger buffer.
  std::vector<std::size_t> sizes = {4,      300000, 5,      65535, 65536, 1,       262143, 262144,
                                    262145, 3,      MaxRecLen, 0,   2,     1048577, 7};
  for (int i = 0; i < 60; ++i) sizes.push_back(9000 + static_cast<std::size_t>(i) * 111);
  sizes.push_back(500000);
  TempDir dir;
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(static_cast<int>(fl));
    const std::string path = dir.file(fl == FlavourLahey ? "old.har" : "new.har");
    std::string err;
    {
      TLaheyFile F;
      ASSERT_TRUE(CreateLaheyFile(F, path, fl, err));
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        Bytes d = Pattern(sizes[i]);
        if (!d.empty()) d[0] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(WriteLaheyRec(F, d.data(), static_cast<std::int32_t>(d.size()), fl, err)) << err;
      }
      ASSERT_TRUE(F.CloseChecked());
    }
    TLaheyFile F;
    TFileFlavour got;
    ASSERT_TRUE(OpenLaheyFile(F, path, got, err)) << err;
    ASSERT_EQ(got, fl);
    std::vector<std::uint8_t> buf(MaxRecLen);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::int32_t len = -1;
      ASSERT_TRUE(GetLaheyRec(F, buf.data(), len, fl, err)) << i << ": " << err;
      Bytes d = Pattern(sizes[i]);
      if (!d.empty()) d[0] = static_cast<std::uint8_t>(i);
      ASSERT_EQ(len, static_cast<std::int32_t>(sizes[i]));
      ASSERT_TRUE(std::equal(d.begin(), d.end(), buf.begin())) << "record " << i;
    }
    EXPECT_TRUE(F.Eof());
  }
}

TEST(Buffering, LargeRecordIsNotCopiedThroughTheBuffer) {
  if (ReadIoCounts().syscr < 0) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  Bytes data = Pattern(MaxRecLen);
  testutil::WriteFileBytes(dir.file("big.har"), FujitsuFrame(data));
  std::vector<std::uint8_t> buf(MaxRecLen);
  TLaheyFile F;
  ASSERT_TRUE(F.OpenRead(dir.file("big.har")));
  std::string err;
  std::int32_t len;
  IoCounts r0 = ReadIoCounts();
  ASSERT_TRUE(GetLaheyRec(F, buf.data(), len, FlavourFujitsu, err)) << err;
  IoCounts r1 = ReadIoCounts();
  // A buffer fill for the marker, one read for the rest of the data, one fill
  // for the trailer; reading 8 MB in buffer-sized pieces would take 8 or more.
  EXPECT_LE(r1.syscr - r0.syscr, 6);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
}

TEST(Buffering, RecordsSteppedOverAreNotRead) {
  if (ReadIoCounts().rchar < 0) GTEST_SKIP() << "no /proc/self/io";
  TempDir dir;
  const std::string path = dir.file("skip.har");
  const int n = 40;
  const std::int32_t size = 100000;
  Bytes data = Pattern(static_cast<std::size_t>(size));
  std::string err;
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(static_cast<int>(fl));
    {
      TLaheyFile F;
      ASSERT_TRUE(CreateLaheyFile(F, path, fl, err));
      for (int i = 0; i < n; ++i) ASSERT_TRUE(WriteLaheyRec(F, data.data(), size, fl, err));
      ASSERT_TRUE(WriteLaheyRec(F, "NEXT", 4, fl, err));
      ASSERT_TRUE(F.CloseChecked());
    }
    TLaheyFile F;
    ASSERT_TRUE(F.OpenRead(path));
    if (fl == FlavourLahey) F.Seek(1);
    char name[4];
    bool found = false;
    IoCounts r0 = ReadIoCounts();
    ASSERT_TRUE(SkipHead(F, name, found, fl, err)) << err;
    IoCounts r1 = ReadIoCounts();
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(name, 4), "NEXT");
    // A small block at each stop, not a buffer of the data stepped over.
    EXPECT_LT(r1.rchar - r0.rchar, n * 16384);
  }
}

// ---- the byte file ---------------------------------------------------------

TEST(TLaheyFile, EndOfFileIsPositionAtOrPastTheSize) {
  TempDir dir;
  testutil::WriteFileBytes(dir.file("f"), Pattern(10));
  TLaheyFile F;
  ASSERT_TRUE(F.OpenRead(dir.file("f")));
  EXPECT_EQ(F.Size(), 10);
  EXPECT_FALSE(F.Eof());
  F.Seek(9);
  EXPECT_FALSE(F.Eof());
  F.Seek(10);
  EXPECT_TRUE(F.Eof());
  F.Seek(std::int64_t{5} << 32);  // 64-bit offsets
  EXPECT_TRUE(F.Eof());
  EXPECT_EQ(F.Position(), std::int64_t{5} << 32);
  std::uint8_t b[4];
  EXPECT_EQ(F.Read(b, 4), 0);
  F.Seek(8);  // back into the data after a seek away
  EXPECT_EQ(F.Read(b, 4), 2);
  EXPECT_EQ(b[0], Pattern(10)[8]);
}

// Holds answers from the size seen at open while that settles it, and looks
// at the file again otherwise, so a file that grew is seen.
TEST(TLaheyFile, HoldsSeesTheBytesAfterThePosition) {
  TempDir dir;
  testutil::WriteFileBytes(dir.file("f"), Pattern(10));
  TLaheyFile F;
  ASSERT_TRUE(F.OpenRead(dir.file("f")));
  EXPECT_TRUE(F.Holds(0));
  EXPECT_TRUE(F.Holds(10));
  EXPECT_FALSE(F.Holds(11));
  F.Seek(4);
  EXPECT_TRUE(F.Holds(6));
  EXPECT_FALSE(F.Holds(7));
  {
    std::ofstream grow(dir.file("f"), std::ios::binary | std::ios::app);
    grow.write("12345", 5);
  }
  EXPECT_TRUE(F.Holds(11));
  EXPECT_FALSE(F.Holds(12));
  F.Seek(std::int64_t{5} << 32);  // past the end
  EXPECT_FALSE(F.Holds(1));
}

TEST(TLaheyFile, OperatingSystemFailuresAreThrown) {
  {
    // Reading the process's own memory at address 0 fails with EIO.
    TLaheyFile F;
    ASSERT_TRUE(F.OpenRead("/proc/self/mem"));
    std::uint8_t b[16];
    EXPECT_THROW(F.Read(b, sizeof b), RecFileIOError);
  }
  TLaheyFile F;
  EXPECT_THROW(F.Eof(), RecFileIOError);  // not open
  TempDir dir;
  testutil::WriteFileBytes(dir.file("f"), Pattern(10));
  ASSERT_TRUE(F.OpenRead(dir.file("f")));
  EXPECT_THROW(F.Seek(-1), RecFileIOError);
  try {
    F.Seek(-1);
  } catch (const std::system_error& e) {  // usable as the standard type
    EXPECT_EQ(e.code().value(), EINVAL);
  }
  F.Close();
  EXPECT_FALSE(F.IsOpen());
}

TEST(TLaheyFile, DirectoryIsNotAFile) {
  TempDir dir;
  TLaheyFile F;
  EXPECT_FALSE(F.OpenRead(dir.path()));
  std::string err;
  EXPECT_FALSE(IsLaheyFile(dir.path(), err));
  EXPECT_EQ(err, "No such file:" + dir.path() + " [IsWhichLaheyFile]");
}

// ---- flavour detection -------------------------------------------------------

Bytes L(const std::string& s) { return LaheyFrame(Bytes(s.begin(), s.end())); }
Bytes N(const std::string& s) { return FujitsuFrame(Bytes(s.begin(), s.end())); }

struct DetectCase {
  const char* Name;
  Bytes File;
  bool Ok;
  TFileFlavour Flavour;
  const char* Err;  // without the file name texts
};

TEST(IsWhichLaheyFile, Decisions) {
  const Bytes rec = Pattern(100);
  const Bytes lgood = Concat({kLead, L("ABCD"), LaheyFrame(rec)});
  const Bytes ngood = Concat({N("ABCD"), FujitsuFrame(rec)});
  const DetectCase cases[] = {
      {"old, one record", Concat({kLead, L("ABCD")}), true, 0, ""},
      {"new, one record", N("ABCD"), true, 1, ""},
      {"old, two records", lgood, true, 0, ""},
      {"new, two records", ngood, true, 1, ""},
      {"old, sixth record damaged",
       Concat({kLead, L("ABCD"), L("x"), L("yy"), L("zzz"), L("wwww"), Hex("10 41")}), true, 0, ""},
      {"new, sixth record damaged", Concat({N("ABCD"), N("x"), N("yy"), N("zzz"), N("wwww"), Hex("FF FF FF FF")}), true,
       1, ""},
      {"lead byte only", kLead, false, 1, "Unexpected end-of-file [FileRead] [FujiGetRecLen] [IsWhichLaheyFile]"},
      {"new, first record of 8", N("ABCDEFGH"), false, 1, "First record not length 4 [IsWhichLaheyFile]"},
      // The old trial fails; FD 20 41 42 read as a new length is far too long.
      {"old, first record of 8", Concat({kLead, L("ABCDEFGH")}), false, 1, "File record too long [IsWhichLaheyFile]"},
      {"old, damaged after the first record", Concat({kLead, L("ABCD"), Hex("10 41 42")}), false, 1,
       "File record too long [IsWhichLaheyFile]"},
      {"old, fifth record damaged", Concat({kLead, L("ABCD"), L("x"), L("yy"), L("zzz"), Hex("10 41 42 43 44 18")}),
       false, 1, "File record too long [IsWhichLaheyFile]"},
      {"new, fifth record damaged", Concat({N("ABCD"), N("x"), N("yy"), N("zzz"), LE32(4), Hex("41 42 43 44"), LE32(3)}),
       false, 1, "Bad RecLenCheck value [FujiChkRecLen] [IsWhichLaheyFile]"},
      // The old trial's "File record too long" is replaced by the new trial's text:
      // FD 03 00 00 is 1021.
      {"old, first length too long", Concat({kLead, Hex("03 00 00 FF"), Pattern(16)}), false, 1,
       "First record not length 4 [IsWhichLaheyFile]"},
      {"new, first length 8000001", Concat({LE32(MaxRecLen + 1), Pattern(16)}), false, 1,
       "File record too long [IsWhichLaheyFile]"},
      {"new, negative first length", Concat({LE32(-4), Pattern(16)}), false, 1,
       "RecLen<0 [FujiGetRecLen] [IsWhichLaheyFile]"},
      {"new, trailer missing", Concat({LE32(4), Hex("41 42 43 44")}), false, 1,
       "Unexpected end-of-file [FileRead] [FujiChkRecLen] [IsWhichLaheyFile]"},
  };
  TempDir dir;
  const std::string path = dir.file("d.har");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testutil::WriteFileBytes(path, c.File);
    std::string err;
    TFileFlavour fl = 9;
    EXPECT_EQ(IsWhichLaheyFile(path, fl, err), c.Ok);
    EXPECT_EQ(fl, c.Flavour);
    EXPECT_EQ(err, c.Err);
    std::string err2;
    EXPECT_EQ(IsLaheyFile(path, err2), c.Ok);
    EXPECT_EQ(err2, err);
  }
}

TEST(IsWhichLaheyFile, MissingAndEmptyFiles) {
  TempDir dir;
  std::string err;
  TFileFlavour fl = 0;
  const std::string missing = dir.file("missing.har");
  EXPECT_FALSE(IsWhichLaheyFile(missing, fl, err));
  EXPECT_EQ(err, "No such file:" + missing + " [IsWhichLaheyFile]");
  EXPECT_EQ(fl, 1);
  const std::string empty = dir.file("empty.har");
  testutil::WriteFileBytes(empty, {});
  EXPECT_FALSE(IsWhichLaheyFile(empty, fl, err));
  EXPECT_EQ(err, "Empty file:" + empty + " [IsWhichLaheyFile]");
}

TEST(IsWhichLaheyFile, OnlyFiveRecordsAreRead) {
  // Detection reads the first record's bytes into RecordBuffer; the fifth
  // record is the last one read.
  TempDir dir;
  const std::string path = dir.file("d.har");
  testutil::WriteFileBytes(path, Concat({N("ABCD"), N("b"), N("c"), N("d"), N("e"), N("sixth")}));
  std::string err;
  TFileFlavour fl;
  ASSERT_TRUE(IsWhichLaheyFile(path, fl, err));
  EXPECT_EQ(RecordBuffer[0], 'e');
}

TEST(IsWhichLaheyFile, InteroperabilityFixtures) {
  const std::pair<const char*, TFileFlavour> cases[] = {
      {"example-lahey.har", 0}, {"example-fujitsu.har", 1}, {"layouts-lahey.har", 0}, {"fortran-written.har", 1}};
  for (const auto& [name, want] : cases) {
    std::string err;
    TFileFlavour fl = 9;
    EXPECT_TRUE(IsWhichLaheyFile(testutil::DataFile(name), fl, err)) << name << ": " << err;
    EXPECT_EQ(fl, want) << name;
  }
}

// ---- opening -------------------------------------------------------------

TEST(OpenLaheyFile, PositionsAtTheFirstRecord) {
  TempDir dir;
  std::string err;
  for (TFileFlavour want : {FlavourLahey, FlavourFujitsu}) {
    const std::string path = dir.file("o.har");
    testutil::WriteFileBytes(path, want == 0 ? Concat({kLead, L("ABCD")}) : N("ABCD"));
    TLaheyFile F;
    TFileFlavour fl = 9;
    ASSERT_TRUE(OpenLaheyFile(F, path, fl, err)) << err;
    EXPECT_EQ(fl, want);
    EXPECT_EQ(F.Position(), want == 0 ? 1 : 0);
    std::uint8_t buf[8];
    std::int32_t len = 0;
    ASSERT_TRUE(GetLaheyRec(F, buf, len, fl, err)) << err;
    EXPECT_EQ(std::string(buf, buf + len), "ABCD");
    F.Close();
  }
  const std::string missing = dir.file("missing.har");
  TLaheyFile F;
  TFileFlavour fl;
  EXPECT_FALSE(OpenLaheyFile(F, missing, fl, err));
  EXPECT_EQ(err, "No such file:" + missing + " [IsWhichLaheyFile] [OpenLaheyFile]");
  EXPECT_FALSE(F.IsOpen());
}

TEST(OpenLaheyFile, EveryRecordOfTheFixturesReads) {
  // The header-name records (length 4) are the headers the summaries list.
  for (const char* name : {"example-lahey.har", "example-fujitsu.har", "layouts-lahey.har", "fortran-written.har"}) {
    SCOPED_TRACE(name);
    std::string summary = testutil::DataFile(std::string(name, std::string(name).size() - 4) + ".summary");
    std::ifstream in(summary);
    std::string line;
    int heads = 0;
    while (std::getline(in, line)) heads += line.rfind("H ", 0) == 0;
    ASSERT_GT(heads, 0);

    TLaheyFile F;
    TFileFlavour fl;
    std::string err;
    ASSERT_TRUE(OpenLaheyFile(F, testutil::DataFile(name), fl, err)) << err;
    std::vector<std::uint8_t> buf(MaxRecLen);
    int names = 0;
    while (!F.Eof()) {
      std::int32_t len = 0;
      ASSERT_TRUE(GetLaheyRec(F, buf.data(), len, fl, err)) << err;
      names += len == 4;
    }
    EXPECT_EQ(names, heads);
  }
}

TEST(RecFileModule, StartObtainsAndStopReleasesTheRecordBuffer) {
  ASSERT_NE(RecordBuffer, nullptr);  // started by the environment
  std::uint8_t* before = RecordBuffer;
  RecFileModuleStart();  // a second start keeps the buffer
  EXPECT_EQ(RecordBuffer, before);
  const std::int64_t held = BytesAllocated;
  RecFileModuleStop();
  EXPECT_EQ(RecordBuffer, nullptr);
  EXPECT_EQ(BytesAllocated, held - RecordBufferSize);
  std::string err;
  TFileFlavour fl;
  EXPECT_FALSE(IsWhichLaheyFile("whatever", fl, err));  // no buffer: refused, not a crash
  EXPECT_EQ(err, "Unexpected Nil Pointer [IsWhichLaheyFile]");
  RecFileModuleStart();
  EXPECT_NE(RecordBuffer, nullptr);
  EXPECT_EQ(BytesAllocated, held);
}

}  // namespace
