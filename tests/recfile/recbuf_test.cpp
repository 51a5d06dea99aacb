// Structured records and the search for header-name records.
#include "recfile/recbuf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::Concat;
using testutil::Framed;
using testutil::FujitsuFrame;
using testutil::Hex;
using testutil::LaheyFrame;
using testutil::LE32;
using testutil::RecordFile;
using testutil::Str;
using testutil::TempDir;

// Initialising this variable registers the environment before main runs, so it is set up ahead of
// the first test. GetRecBuf hands out pointers into RecordBuffer, which has to be obtained by
// then. GoogleTest owns the registered object and deletes it, so nothing here may.
const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::Records));

// The byte in front of the first record in the old framing. Files put together by hand need it,
// and a reader that uses OpenRead has to step over it with Seek(1).
const Bytes kLead{0xFD};
const TFileFlavour kFlavours[] = {FlavourLahey, FlavourFujitsu};

// Values step by 13 modulo 256 from the seed: Pattern(3, 1) is 1, 14, 27. As 13 is odd, a value
// comes back only after 256 bytes, so data shifted by a few bytes does not compare equal.
// Different seeds tell heads from elements.
Bytes Pattern(std::size_t n, int seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return b;
}

// The description-record shape: a 76-byte head and three 4-byte elements.
const Bytes kHead = Pattern(76, 1);
// Twelve bytes. With the 76-byte head and the four blanks that WriteRecBuf puts in front, the
// record is 92 bytes long.
const Bytes kElms = Concat({LE32(1), LE32(-2), LE32(300000)});

TEST(WriteRecBuf, NinetyTwoByteRecord) {
  // The new framing stores 92 as 5C 00 00 00 on both sides. The old one stores 4 * length + extra
  // marker bytes: 4 * 92 + 1 = 0x171, low byte first, after the file's FD. Its trailer also counts
  // the two leading marker bytes, 4 * 94 + 1 = 0x179, and has its bytes in reverse order, so that
  // 01 comes before 79.
  const std::pair<TFileFlavour, std::pair<const char*, const char*>> cases[] = {
      {FlavourFujitsu, {"5C 00 00 00", "5C 00 00 00"}},
      {FlavourLahey, {"FD 71 01", "01 79"}},
  };
  for (const auto& [fl, markers] : cases) {
    SCOPED_TRACE(static_cast<int>(fl));
    TempDir dir;
    // Starts non-empty, so the check below shows that success clears the text and does not merely
    // leave it alone.
    std::string err = "left over from before";
    {
      TLaheyFile F;
      ASSERT_TRUE(CreateLaheyFile(F, dir.file("w.har"), fl, err));
      ASSERT_TRUE(WriteRecBuf(F, kHead.data(), 76, kElms.data(), 3, 4, fl, err));
      EXPECT_EQ(err, "");
      ASSERT_TRUE(F.CloseChecked());
    }
    // The four blanks are not in the caller's data: WriteRecBuf adds them between the leading
    // marker and the head, and they count towards the record length.
    Bytes want = Concat({Hex(markers.first), Hex("20 20 20 20"), kHead, kElms, Hex(markers.second)});
    EXPECT_EQ(testutil::ToHex(testutil::ReadFileBytes(dir.file("w.har"))), testutil::ToHex(want));
  }
}

TEST(WriteRecBuf, ShapesRoundTrip) {
  // Head only, elements only, a plain byte run (head 0, 1-byte elements), and
  // an element run larger than the write buffer.
  struct Shape {
    std::int32_t StrucSiz;
    std::int64_t NElms;
    std::int32_t sizelms;
  };
  // With the four blanks the records are 16, 44, 65 and 2,400,012 bytes long. An element count of
  // 0 and a head size of 0 are both valid, and the matching data pointer may then be null, as it
  // comes from an empty vector.
  const Shape shapes[] = {{12, 0, 4}, {0, 5, 8}, {0, 61, 1}, {8, 600000, 4}};
  for (TFileFlavour fl : kFlavours) {
    TempDir dir;
    std::string err;
    TLaheyFile W;
    ASSERT_TRUE(CreateLaheyFile(W, dir.file("s.har"), fl, err));
    for (const auto& s : shapes) {
      Bytes h = Pattern(static_cast<std::size_t>(s.StrucSiz), 3), e = Pattern(s.NElms * s.sizelms, 5);
      ASSERT_TRUE(WriteRecBuf(W, h.data(), s.StrucSiz, e.data(), s.NElms, s.sizelms, fl, err)) << err;
    }
    ASSERT_TRUE(W.CloseChecked());

    TLaheyFile R;
    ASSERT_TRUE(R.OpenRead(dir.file("s.har")));
    // OpenRead starts at offset 0, where the old framing has its lead byte and not a marker.
    if (fl == FlavourLahey) R.Seek(1);
    for (const auto& s : shapes) {
      SCOPED_TRACE(std::to_string(s.StrucSiz) + "/" + std::to_string(s.NElms) + "/" + std::to_string(fl));
      const std::uint8_t *head = nullptr, *elms = nullptr;
      std::int32_t n = -1;
      ASSERT_TRUE(GetRecBuf(R, head, s.StrucSiz, elms, n, s.sizelms, fl, err)) << err;
      EXPECT_EQ(n, s.NElms);
      // The first four bytes of the buffer hold the blanks. Both pointers lead into the shared
      // RecordBuffer, so the contents must be compared before the next GetRecBuf overwrites them.
      EXPECT_EQ(head, RecordBuffer + 4);
      EXPECT_EQ(elms, head + s.StrucSiz);
      EXPECT_TRUE(Bytes(head, head + s.StrucSiz) == Pattern(static_cast<std::size_t>(s.StrucSiz), 3));
      EXPECT_TRUE(Bytes(elms, elms + n * s.sizelms) == Pattern(s.NElms * s.sizelms, 5));
    }
    // Holds only if each read also consumed its record's trailing marker.
    EXPECT_TRUE(R.Eof());
  }
}

TEST(WriteRecBuf, RefusedBeforeAnythingIsWritten) {
  struct Case {
    std::int32_t StrucSiz;
    std::int64_t NElms;
    std::int32_t sizelms;
    TFileFlavour Flavour;
    const char* Err;
  };
  // 2^62 elements of 4 bytes make 2^64, which wraps to 0 in 64 bits, so a length test made after
  // the multiplication would let it pass. The last two cases reach 2^31 and 2^30 bytes before the
  // blanks are added, just over what each framing can carry.
  const Case cases[] = {
      {-1, 0, 4, FlavourFujitsu, "RecLen<0 [WriteRecBuf]"},
      {0, -1, 4, FlavourFujitsu, "RecLen<0 [WriteRecBuf]"},
      {0, std::int64_t{1} << 62, 4, FlavourFujitsu, "File record too long [WriteRecBuf]"},  // product overflows
      {0, (std::int64_t{1} << 31) / 4, 4, FlavourFujitsu, "File record too long [WriteRecBuf]"},
      {0, (std::int64_t{1} << 30) / 4, 4, FlavourLahey, "File record too long [WriteRecBuf]"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string err;
    TLaheyFile F;
    // Create is used instead of CreateLaheyFile because it writes no lead byte: the file must then
    // stay empty for the old framing too.
    ASSERT_TRUE(F.Create(dir.file("r.har")));
    // Far smaller than the lengths claimed, so the refusal has to come before any data is touched.
    std::uint8_t b[4] = {};
    EXPECT_FALSE(WriteRecBuf(F, b, c.StrucSiz, b, c.NElms, c.sizelms, c.Flavour, err));
    EXPECT_EQ(err, c.Err);
    EXPECT_TRUE(F.CloseChecked());
    EXPECT_TRUE(testutil::ReadFileBytes(dir.file("r.har")).empty());
  }
}

TEST(WriteRecBuf, DiskFull) {
  for (TFileFlavour fl : kFlavours) {
    // Three elements stay in the buffer until the flush at the record's end, while 2^19 of them
    // make 2 MB and are written before that. Both paths must end in the same text.
    for (std::int64_t n : {std::int64_t{3}, std::int64_t{1} << 19}) {  // in the buffer, and past it
      TLaheyFile F;
      // Opening /dev/full works and each write to it fails for lack of space. CreateLaheyFile
      // would already fail here on the old framing's lead byte.
      ASSERT_TRUE(F.Create("/dev/full"));
      std::vector<std::int32_t> elms(static_cast<std::size_t>(n));
      std::string err;
      EXPECT_FALSE(WriteRecBuf(F, kHead.data(), 76, elms.data(), n, 4, fl, err));
      EXPECT_EQ(err, "cannot write to disk (probably no space) [WriteRecBuf]");
    }
  }
}

TEST(GetRecBuf, LengthChecks) {
  struct Case {
    // The whole record length, including the four blanks.
    std::size_t RecLen;
    std::int32_t StrucSiz, sizelms;
    std::int32_t NElms;  // -1: fails with Err
    const char* Err;
  };
  // The element count is (RecLen - 4 - StrucSiz) / sizelms: 92 - 4 - 76 = 12 bytes give 3
  // elements, and 80 leaves none, which is valid. 40 is below the minimum of 4 + 76 = 80, and 82
  // leaves 2 bytes, not a multiple of 4.
  const Case cases[] = {
      {80, 76, 4, 0, ""},
      {92, 76, 4, 3, ""},
      {4, 0, 1, 0, ""},
      {40, 76, 4, -1, "Record too Short 40/80 [GetRecBuf]"},
      {3, 0, 1, -1, "Record too Short 3/4 [GetRecBuf]"},
      {82, 76, 4, -1, "Non-Unit Record Length [GetRecBuf]"},
      {92, 76, 0, -1, "sizelms=0 [GetRecBuf]"},
      {92, -8, 4, -1, "StrucSiz<0 [GetRecBuf]"},
  };
  for (TFileFlavour fl : kFlavours) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.RecLen) + "/" + std::to_string(c.StrucSiz) + " flavour " + std::to_string(fl));
      RecordFile o(Framed(fl, {Pattern(c.RecLen)}), fl);
      // Taken from the file and not assumed to be 0, because the old framing's first record
      // follows the lead byte.
      const std::int64_t start = o.F.Position();
      // Non-null at first, so that the null checks after a failure prove the routine reset them.
      const std::uint8_t *head = RecordBuffer, *elms = RecordBuffer;
      std::int32_t n = -7;
      std::string err;
      bool ok = GetRecBuf(o.F, head, c.StrucSiz, elms, n, c.sizelms, fl, err);
      EXPECT_EQ(ok, c.NElms >= 0);
      EXPECT_EQ(err, c.Err);
      if (ok) {
        EXPECT_EQ(n, c.NElms);
        EXPECT_EQ(elms, RecordBuffer + 4 + c.StrucSiz);
      } else {
        EXPECT_EQ(head, nullptr);
        EXPECT_EQ(elms, nullptr);
      }
      // Bad arguments are refused before the record is touched, so the caller can still read it
      // with correct ones.
      if (c.sizelms <= 0 || c.StrucSiz < 0) {
        EXPECT_EQ(o.F.Position(), start);  // nothing read
      }
    }
  }
}

TEST(GetRecBuf, FramingFailuresPassThrough) {
  Bytes rec = LaheyFrame(Pattern(92));
  // The trailer's last byte goes from 0x79 to 0x7D. Its two low bits still say one extra byte, so
  // the count check passes and the value check fails, with 95 in place of 94.
  rec.back() ^= 0x04;  // trailer value off, count bits intact
  RecordFile o(Concat({kLead, rec}), FlavourLahey);
  const std::uint8_t *head, *elms;
  std::int32_t n;
  std::string err;
  EXPECT_FALSE(GetRecBuf(o.F, head, 76, elms, n, 4, FlavourLahey, err));
  // Each routine appends its own tag on the way out, so the innermost one comes first.
  EXPECT_EQ(err, "Bad RecLenCheck value [ChkRecLen] [GetLaheyRec] [GetRecBuf]");
}

TEST(GetHead, FindsTheNextNameRecord) {
  for (TFileFlavour fl : kFlavours) {
    SCOPED_TRACE(static_cast<int>(fl));
    Bytes rec92 = Concat({Str("    "), kHead, kElms});
    // Only records of length 4 count as names. The 92-byte record is passed over before the first
    // name, the 200-byte and the empty one before the second.
    RecordFile o(Framed(fl, {rec92, Str("abcd"), Pattern(200), Pattern(0), Str("x1Z!")}), fl);
    FixedText<4> name;
    bool found = false;
    std::string err;
    ASSERT_TRUE(GetHead(o.F, name, found, fl, err)) << err;
    EXPECT_TRUE(found);
    EXPECT_EQ(name.str(), "ABCD");
    ASSERT_TRUE(GetHead(o.F, name, found, fl, err)) << err;  // over a long and an empty record
    EXPECT_TRUE(found);
    EXPECT_EQ(name.str(), "X1Z!");
    // Running out of records is not a failure: the call succeeds with found false, and the old
    // name must be replaced by blanks.
    name = "QQQQ";
    ASSERT_TRUE(GetHead(o.F, name, found, fl, err)) << err;
    EXPECT_FALSE(found);
    EXPECT_EQ(name.str(), "    ");
    EXPECT_EQ(err, "");
  }
}

TEST(SkipHead, DamagedLastRecord) {
  // The last record's leading marker is complete, its data or trailer is not.
  const Bytes lrec = LaheyFrame(Pattern(92));
  const Bytes nrec = FujitsuFrame(Pattern(92));
  const Bytes name = Str("NAME");
  struct Case {
    const char* What;
    Bytes File;
    TFileFlavour Flavour;
    bool Ok;
    const char* Err;
  };
  // When stepping over a record, the old framing seeks past data and trailer without checking
  // them, so a damaged last record looks like the end of the file. The new framing reads the
  // trailer, so the same damage is an error. A record of length 4 is read as a name, and there the
  // old trailer is checked too: after marker 10 it should be 14, and 15 claims an extra byte.
  const Case cases[] = {
      {"old, data cut", Concat({kLead, LaheyFrame(name), Bytes(lrec.begin(), lrec.begin() + 40)}), FlavourLahey, true,
       ""},
      {"old, trailer cut", Concat({kLead, LaheyFrame(name), Bytes(lrec.begin(), lrec.end() - 1)}), FlavourLahey, true,
       ""},
      // The largest length the old marker carries: the seek lands far past the end.
      {"old, huge length", Concat({kLead, LaheyFrame(name), Hex("FF FF FF FF"), Pattern(30)}), FlavourLahey, true, ""},
      {"new, data cut", Concat({FujitsuFrame(name), Bytes(nrec.begin(), nrec.begin() + 40)}), FlavourFujitsu, false,
       "Unexpected end-of-file [FileRead] [FujiChkRecLen] [SkipHead]"},
      {"new, trailer cut", Concat({FujitsuFrame(name), Bytes(nrec.begin(), nrec.end() - 1)}), FlavourFujitsu, false,
       "Unexpected end-of-file [FileRead] [FujiChkRecLen] [SkipHead]"},
      {"new, huge length", Concat({FujitsuFrame(name), LE32(0x7FFFFFFF), Pattern(30)}), FlavourFujitsu, false,
       "Unexpected end-of-file [FileRead] [FujiChkRecLen] [SkipHead]"},
      {"new, skipped trailer wrong", Concat({FujitsuFrame(name), LE32(8), Pattern(8), LE32(9), FujitsuFrame(name)}),
       FlavourFujitsu, false, "Bad RecLenCheck value [FujiChkRecLen] [SkipHead]"},
      {"new, negative length", Concat({FujitsuFrame(name), LE32(-1), Pattern(30)}), FlavourFujitsu, false,
       "RecLen<0 [FujiGetRecLen] [SkipHead]"},
      {"old, name trailer wrong", Concat({kLead, LaheyFrame(name), Hex("10 41 42 43 44 15")}), FlavourLahey, false,
       "Bad NExtraCheck value [ChkRecLen] [SkipHead]"},
      {"old, name cut", Concat({kLead, LaheyFrame(name), Hex("10 41 42")}), FlavourLahey, false,
       "Unexpected end-of-file [FileRead] [SkipHead]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    RecordFile o(c.File, c.Flavour);
    char area[4];
    bool found = false;
    std::string err;
    // The intact name must be found first, so that the second call starts exactly at the damaged
    // record. It also leaves found true, which the second call has to reset.
    ASSERT_TRUE(SkipHead(o.F, area, found, c.Flavour, err));
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(area, 4), "NAME");
    EXPECT_EQ(SkipHead(o.F, area, found, c.Flavour, err), c.Ok);
    EXPECT_FALSE(found);
    EXPECT_EQ(err, c.Err);
  }
}

TEST(GetHead, FailureAddsItsTag) {
  RecordFile o(Concat({LE32(4), Str("abcd"), LE32(5)}), FlavourFujitsu);
  FixedText<4> name;
  bool found = true;
  std::string err;
  EXPECT_FALSE(GetHead(o.F, name, found, FlavourFujitsu, err));
  // The trailer says 5 where the marker said 4. GetHead passes SkipHead's text on and adds its own
  // tag last.
  EXPECT_EQ(err, "Bad RecLenCheck value [FujiChkRecLen] [SkipHead] [GetHead]");
}

TEST(GetHead, NamesOfTheFixtures) {
  // The names the summaries list (H lines, blanks shown as _), upper-cased.
  for (const char* file : {"example-lahey.har", "example-fujitsu.har", "layouts-lahey.har", "fortran-written.har"}) {
    SCOPED_TRACE(file);
    std::string base(file);
    auto summary = testutil::ReadFileBytes(testutil::DataFile(base.substr(0, base.size() - 4) + ".summary"));
    std::string text(summary.begin(), summary.end()), want, got;
    // Each match is three characters long, so the name starts at p + 3 and the search resumes
    // there. The newline in the pattern keeps an H inside a line from matching.
    for (std::size_t p = 0; (p = text.find("\nH ", p)) != std::string::npos; p += 3) {
      std::string n = text.substr(p + 3, 4);
      // The cast to unsigned char matters: toupper is undefined for negative values other than
      // EOF, which a plain char can hold.
      for (char& ch : n) ch = ch == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      want += n + ",";
    }
    // Without this, a summary with no H lines would agree with a reader that finds nothing.
    ASSERT_FALSE(want.empty());
    TLaheyFile F;
    TFileFlavour fl;
    std::string err;
    ASSERT_TRUE(OpenLaheyFile(F, testutil::DataFile(file), fl, err)) << err;
    FixedText<4> name;
    bool found = true;
    while (found) {
      ASSERT_TRUE(GetHead(F, name, found, fl, err)) << err;
      if (found) got += name.str() + ",";
    }
    EXPECT_EQ(got, want);
  }
}

// Reads everything a file offers, as the header layer would: names, then
// structured records of an assumed shape. Returns when it stops.
void ReadAll(TLaheyFile& F, TFileFlavour fl) {
  std::string err;
  // A bound on the loop: a reader that stopped advancing on damaged input would reach FAIL below
  // and not hang the test.
  for (int guard = 0; guard < 100000; ++guard) {
    FixedText<4> name;
    bool found = false;
    if (!GetHead(F, name, found, fl, err)) {
      ASSERT_FALSE(err.empty());
      return;
    }
    if (!found) return;
    const std::uint8_t *head, *elms;
    std::int32_t n;
    // A bad structured record does not end the run. The next GetHead goes on from wherever the
    // failure left the file, which tests reading from odd positions as well.
    if (!GetRecBuf(F, head, 8, elms, n, 4, fl, err)) {
      ASSERT_FALSE(err.empty());
      continue;
    }
    ASSERT_GE(n, 0);
    // Whatever length a damaged marker claims, the elements handed out must lie inside
    // RecordBuffer.
    ASSERT_LE(elms + std::int64_t{n} * 4, RecordBuffer + RecordBufferSize);
  }
  FAIL() << "no end";
}

// Replacing a file by truncation makes the file system write it out first;
// a fresh file each time keeps the many small files of these tests quick.
void Rewrite(const std::string& path, const Bytes& b) {
  // The result is ignored because the first call finds no file to remove.
  std::remove(path.c_str());
  testutil::WriteFileBytes(path, b);
}

TEST(BadInput, EveryTruncationAndRandomDamageEndsCleanly) {
  // 412 bytes in all. Read by ReadAll with an 8-byte head and 4-byte elements, it gives 100
  // elements.
  Bytes rec = Concat({Str("    "), Pattern(8), Pattern(400, 9)});
  for (TFileFlavour fl : kFlavours) {
    const Bytes whole = Framed(fl, {Str("AAAA"), rec, Str("BBBB"), Pattern(70), rec});
    TempDir dir;
    const std::string path = dir.file("t.har");
    // Runs from the empty file up to and including the undamaged one, so cuts fall inside each
    // marker, data block and trailer.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      Rewrite(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      TLaheyFile F;
      ASSERT_TRUE(F.OpenRead(path));
      // With a cut of 0 there is no lead byte to step over.
      if (fl == FlavourLahey && cut > 0) F.Seek(1);
      ReadAll(F, fl);
    }
    // The fixed seed makes the damage the same on each run, so a failing round can be repeated.
    // Adding the flavour gives each framing its own sequence.
    std::mt19937 rng(1234 + fl);
    for (int round = 0; round < 400; ++round) {
      Bytes b = whole;
      // One to four bytes are overwritten, depending on the round. Positions may repeat and a new
      // value may equal the old one, so a round can change fewer.
      for (int k = 0; k < 1 + round % 4; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
      Rewrite(path, b);
      std::string err;
      TFileFlavour detected;
      TLaheyFile F;
      // Damage may make detection refuse the file, which is a valid outcome. When it succeeds, the
      // flavour it reports is used, even if the file was written with the other.
      if (OpenLaheyFile(F, path, detected, err)) ReadAll(F, detected);
      TLaheyFile G;  // and read regardless of what detection said
      ASSERT_TRUE(G.OpenRead(path));
      // The start depends on the framing the file was built with, not on its damaged contents, so
      // the record routines also meet files that detection turned away.
      G.Seek(fl == FlavourLahey ? 1 : 0);
      ReadAll(G, fl);
    }
  }
}

}  // namespace
