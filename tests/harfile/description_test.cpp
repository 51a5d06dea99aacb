// Description records (written and read in both framings) and the dimension
// routines FindNDim and LabelledDimsText.
#include "harfile/description.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::Concat;
using testutil::LE32;
using testutil::MakeFile;
using testutil::Str;

// Fixture whose tests exchange data through one file, d.har, in a temporary directory: a test
// writes it through WriteDesc or as hand-built bytes, and Read then opens it afresh by name.
// Nothing but the file passes from the writing side to the reading side.
class DescTest : public testutil::LibraryTest<testutil::Modules::Records> {
 protected:
  std::string path() const { return tmp.file("d.har"); }

  // A file holding the given record data, framed as the flavour asks.
  void WriteRecord(const Bytes& data, TFileFlavour flavour) {
    testutil::WriteFileBytes(path(), testutil::Framed(flavour, {data}));
  }
  void OpenForReading(TLaheyFile& f, TFileFlavour flavour) {
    ASSERT_TRUE(f.OpenRead(path()));
    // A Lahey file begins with one lead byte (the 0xFD in the exact-bytes test below), so its
    // first record starts at offset 1. Fujitsu records start at offset 0 and need no seek.
    if (flavour == FlavourLahey) f.Seek(1);
  }
  struct ReadResult {
    bool ok;
    std::string err, type, storage, desc;
    TDescInts ints;
  };
  ReadResult Read(TFileFlavour flavour) {
    TLaheyFile f;
    OpenForReading(f, flavour);
    FixedText<2> type;
    FixedText<4> storage;
    FixedText<70> desc;
    // The outputs start with marker values, so a test can tell which of them GetDesc had set
    // before it returned. GetDescFailures depends on these exact values.
    type = "??";
    storage = "????";
    desc = "old";
    ReadResult r{};
    r.err = "stale";
    // Slots that GetDesc does not fill keep -99, which shows how many integers it stored.
    r.ints.fill(-99);
    r.ok = GetDesc(f, type, storage, desc, r.ints, flavour, r.err);
    r.type = type.str();
    r.storage = storage.str();
    r.desc = desc.str();
    return r;
  }

  testutil::TempDir tmp;
};

// The 92 data bytes of a "2I" description with the integers 2, 3, 4.
Bytes Desc2I(const std::string& desc70) { return testutil::DescRec("2I", "FULL", desc70, {2, 3, 4}); }

// The count is 3 for 1C, 2I and 2R, and 8 for RL and RE. The type is cut to two characters before
// it is looked up, so " 1C" is reported as " 1", while the storage text must match exactly in case
// and length: "FULL " with a trailing blank is refused.
TEST(GetIntsExpectedTest, TypesAndStorages) {
  struct Case {
    const char* type;
    const char* storage;
    std::int32_t nints;  // 0: fails
    const char* msg;
  };
  const Case cases[] = {
      {"1C", "FULL", 3, ""},
      {"2I", "FULL", 3, ""},
      {"2R", "FULL", 3, ""},
      {"RL", "FULL", 8, ""},
      {"RE", "SPSE", 8, ""},
      {"RExx", "FULL", 8, ""},  // only the first two characters count
      {"1C", "SPSE", 0, "Unrecognized Storage Method: SPSE [GetIntsExpected]"},
      {"RE", "full", 0, "Unrecognized Storage Method: full [GetIntsExpected]"},
      {"2I", "FULL ", 0, "Unrecognized Storage Method: FULL  [GetIntsExpected]"},
      {"re", "FULL", 0, "Unrecognized Data Type re [GetIntsExpected]"},
      {"R", "FULL", 0, "Unrecognized Data Type R [GetIntsExpected]"},
      {"", "FULL", 0, "Unrecognized Data Type  [GetIntsExpected]"},
      {" 1C", "FULL", 0, "Unrecognized Data Type  1 [GetIntsExpected]"},
  };
  for (const Case& c : cases) {
    std::int32_t n = -1;
    std::string err = "stale";
    EXPECT_EQ(GetIntsExpected(c.type, c.storage, n, err), c.nints != 0) << c.type << "/" << c.storage;
    if (c.nints != 0) {
      EXPECT_EQ(n, c.nints) << c.type;
      // A success leaves err alone here. WriteDesc and GetDesc differ: they clear it, as the tests
      // below check.
      EXPECT_EQ(err, "stale");
    } else {
      EXPECT_EQ(err, c.msg);
    }
  }
}

TEST_F(DescTest, WriteDescExactBytesInBothFramings) {
  const std::int32_t ints[3] = {2, 3, 4};
  const Bytes data = Desc2I("Two by three" + std::string(58, ' '));
  // 92 = 4 leading blanks + 2 for the type + 4 for the storage + 70 for the description + 3
  // integers of 4 bytes.
  ASSERT_EQ(data.size(), 92u);
  for (TFileFlavour flavour : {FlavourFujitsu, FlavourLahey}) {
    MakeFile(path(), flavour, [&](TLaheyFile& f) {
      std::string err = "stale";
      EXPECT_TRUE(WriteDesc(f, "2I", "FULL", "Two by three", ints, 3, flavour, err));
      EXPECT_EQ(err, "");
    });
    // A Lahey marker holds the length times 4 plus the number of extra marker bytes. Leading: 92 *
    // 4 + 1 = 369 = 0x171, stored low byte first as 71 01. Trailing: it counts the two leading
    // marker bytes too, so 94 * 4 + 1 = 377 = 0x179, stored high byte first as 01 79. Fujitsu puts
    // the plain 4-byte length on both sides.
    const Bytes expected = flavour == FlavourLahey
                               ? Concat({Bytes{0xFD, 0x71, 0x01}, data, Bytes{0x01, 0x79}})
                               : Concat({LE32(92), data, LE32(92)});
    EXPECT_EQ(testutil::ToHex(testutil::ReadFileBytes(path())), testutil::ToHex(expected)) << int(flavour);
  }
}

TEST_F(DescTest, WriteDescCutsLongTextsAndRefusesBadCounts) {
  MakeFile(path(), FlavourFujitsu, [](TLaheyFile& f) {
    std::string err;
    const std::int32_t eight[8] = {7, 1, 1, 1, 1, 1, 1, 1};
    // The count must equal what GetIntsExpected gives for the type: 2I wants 3, not 8, and RE
    // below wants 8, not 3.
    EXPECT_FALSE(WriteDesc(f, "2I", "FULL", "d", eight, 8, FlavourFujitsu, err));
    EXPECT_EQ(err, "Bad NInts [WriteDesc]");
    EXPECT_FALSE(WriteDesc(f, "RE", "FULL", "d", eight, 3, FlavourFujitsu, err));
    EXPECT_EQ(err, "Bad NInts [WriteDesc]");
    // Three is the right count for 1C, so only the storage is at fault. The message of
    // GetIntsExpected is passed on with the caller's tag added behind it.
    EXPECT_FALSE(WriteDesc(f, "1C", "SPSE", "d", eight, 3, FlavourFujitsu, err));
    EXPECT_EQ(err, "Unrecognized Storage Method: SPSE [GetIntsExpected] [WriteDesc]");
    // Type, storage and count are all valid here, which leaves the null pointer as the only reason
    // to refuse.
    EXPECT_FALSE(WriteDesc(f, "RE", "FULL", "d", nullptr, 8, FlavourFujitsu, err));
    EXPECT_EQ(err, "Unexpected Nil Pointer [WriteDesc]");
    // A type longer than two characters and a description longer than 70 are cut.
    EXPECT_TRUE(WriteDesc(f, "RExyz", "SPSE", std::string(69, 'a') + "bc", eight, 8, FlavourFujitsu, err)) << err;
  });
  // The description passed in has 71 characters, 69 of 'a' and then "bc", so 'b' is the 70th and
  // last one kept.
  const Bytes data = Concat({Str("    RESPSE" + std::string(69, 'a') + "b"), LE32(7), LE32(1), LE32(1), LE32(1),
                             LE32(1), LE32(1), LE32(1), LE32(1)});
  // Comparing the whole file also proves that the four refused calls wrote nothing. The length is
  // 80 bytes of text fields + 8 * 4 = 112.
  EXPECT_EQ(testutil::ReadFileBytes(path()), Concat({LE32(112), data, LE32(112)}));
}

TEST_F(DescTest, RoundTripInBothFramings) {
  struct Case {
    const char* type;
    const char* storage;
    std::string desc;
    std::vector<std::int32_t> ints;
    std::string descBack;
  };
  // The rows cover both integer counts, an empty description, leading blanks with an inner tab,
  // and a description that fills all 70 places. Only trailing blanks are lost on the way, because
  // they can't be told from the padding.
  const Case cases[] = {
      {"RE", "SPSE", "Labelled array", {7, 3, 4, 1, 1, 1, 1, 1}, "Labelled array"},
      {"RL", "FULL", "", {7, 1, 2, 3, 4, 5, 6, 7}, ""},
      {"1C", "FULL", "  lead\tand trail   ", {2, 5, 60}, "  lead\tand trail"},
      {"2R", "FULL", std::string(70, 'z'), {2, -1, 2147483647}, std::string(70, 'z')},
  };
  for (TFileFlavour flavour : {FlavourFujitsu, FlavourLahey}) {
    for (const Case& c : cases) {
      MakeFile(path(), flavour, [&](TLaheyFile& f) {
        std::string err;
        ASSERT_TRUE(WriteDesc(f, c.type, c.storage, c.desc, c.ints.data(), static_cast<std::int32_t>(c.ints.size()),
                              flavour, err))
            << err;
      });
      ReadResult r = Read(flavour);
      ASSERT_TRUE(r.ok) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(r.storage, c.storage);
      EXPECT_EQ(r.desc, c.descBack);
      for (std::size_t i = 0; i < c.ints.size(); ++i) EXPECT_EQ(r.ints[i], c.ints[i]) << c.type << " " << i;
      // A type with three integers must leave slots 3 to 7 as the caller had them.
      for (std::size_t i = c.ints.size(); i < 8; ++i) EXPECT_EQ(r.ints[i], -99);  // nothing more is stored
    }
  }
}

// The expected leftovers fix the order of work in GetDesc: the record is fetched and must hold at
// least 80 bytes in whole units, then type and storage are set, then they are checked, then the
// exact length is checked, and the description is set only after that. A caller may therefore find
// a new type and storage after a failure.
TEST_F(DescTest, GetDescFailures) {
  struct Case {
    Bytes data;
    std::string msg;
    std::string type, storage;  // as GetDesc leaves them
  };
  const Bytes head = Str("    RESPSE" + std::string(70, ' '));
  // The first row has 80 + 3 * 4 = 92 bytes where RE needs 112, and the second has 96 where 2I
  // needs 92. The last has 80 + 4 + 2 = 86, whose 6 bytes after the text are not a whole number of
  // integers.
  const Case cases[] = {
      {Concat({head, LE32(7), LE32(2), LE32(3)}), "Description Record wrong length [GetDesc]", "RE", "SPSE"},
      {Concat({Str("    2IFULL" + std::string(70, ' ')), LE32(2), LE32(2), LE32(3), LE32(4)}),
       "Description Record wrong length [GetDesc]", "2I", "FULL"},
      {Concat({Str("    XYFULL" + std::string(70, ' ')), LE32(2), LE32(2), LE32(3)}),
       "Unrecognized Data Type XY [GetIntsExpected] [GetDesc]", "XY", "FULL"},
      {Concat({Str("    2ISPSE" + std::string(70, ' ')), LE32(2), LE32(2), LE32(3)}),
       "Unrecognized Storage Method: SPSE [GetIntsExpected] [GetDesc]", "2I", "SPSE"},
      {Str(std::string(40, ' ')), "Record too Short 40/80 [GetRecBuf] [GetDesc]", "??", "????"},
      {Concat({head, LE32(7), Bytes{1, 2}}), "Non-Unit Record Length [GetRecBuf] [GetDesc]", "??", "????"},
  };
  for (TFileFlavour flavour : {FlavourFujitsu, FlavourLahey}) {
    for (const Case& c : cases) {
      // The framing around the data is correct in each case, so the failure comes from the
      // contents of the record and reads the same in both flavours.
      WriteRecord(c.data, flavour);
      ReadResult r = Read(flavour);
      EXPECT_FALSE(r.ok) << c.msg;
      EXPECT_EQ(r.err, c.msg);
      EXPECT_EQ(r.type, c.type) << c.msg;
      EXPECT_EQ(r.storage, c.storage) << c.msg;
      EXPECT_EQ(r.desc, "old") << c.msg;
    }
  }
}

TEST_F(DescTest, GetDescReadsARecordFromAnotherWriter) {
  // Trailing blanks of the description go; the integers come out as stored.
  WriteRecord(Desc2I("Matrix " + std::string(63, ' ')), FlavourFujitsu);
  ReadResult r = Read(FlavourFujitsu);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.desc, "Matrix");
  EXPECT_EQ(r.type, "2I");
  EXPECT_EQ(r.ints[0], 2);
  EXPECT_EQ(r.ints[1], 3);
  EXPECT_EQ(r.ints[2], 4);
  // A cut-off file.
  testutil::WriteFileBytes(path(), Concat({LE32(92), Desc2I(std::string(70, ' '))}));
  r = Read(FlavourFujitsu);
  EXPECT_FALSE(r.ok);
  // All 92 data bytes are present and only the trailing length is missing, so the failure arises
  // in the check of that length.
  EXPECT_EQ(r.err, "Unexpected end-of-file [FileRead] [FujiChkRecLen] [GetLaheyRec] [GetRecBuf] [GetDesc]");
}

// Every description record of files from independent writers, read in turn,
// against the H, D and T lines of their summaries.
TEST_F(DescTest, DescriptionsOfInteroperabilityFiles) {
  for (const char* name : {"fortran-written", "layouts-lahey", "example-lahey"}) {
    std::string expected;
    {
      std::ifstream in(testutil::DataFile(std::string(name) + ".summary"));
      ASSERT_TRUE(in) << name;
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("H ", 0) == 0) {
          // Columns 2 to 5 of an H line hold the header name, with '_' for a blank. It is brought
          // to the form in which GetHead returns names, so the texts can be compared directly.
          for (std::size_t i = 2; i < 6; ++i) line[i] = line[i] == '_' ? ' ' : char(std::toupper(line[i]));
        }
        if (line.rfind("H ", 0) == 0 || line.rfind("D ", 0) == 0 || line.rfind("T ", 0) == 0) expected += line + "\n";
      }
    }
    TLaheyFile f;
    TFileFlavour flavour = 0;
    std::string err;
    // OpenLaheyFile works out the framing and sets flavour, which the later calls need. No Seek is
    // made here, unlike in OpenForReading.
    ASSERT_TRUE(OpenLaheyFile(f, testutil::DataFile(std::string(name) + ".har"), flavour, err)) << err;
    std::string got;
    for (;;) {
      FixedText<4> head;
      bool found = false;
      // From the second round on, the data records of the previous header are still unread, so
      // GetHead has to pass over them to reach the next name.
      ASSERT_TRUE(GetHead(f, head, found, flavour, err)) << err;
      if (!found) break;
      FixedText<2> type;
      FixedText<4> storage;
      FixedText<70> desc;
      TDescInts ints{};
      ASSERT_TRUE(GetDesc(f, type, storage, desc, ints, flavour, err)) << name << " " << head.str() << ": " << err;
      got += "H " + head.str() + " " + type.str() + " " + storage.str() + "\nD";
      // Appended piece by piece: g++ 12 at -O3 takes `" " + std::to_string(...)`
      // for an overlapping copy (a false -Wrestrict, GCC bug 105651).
      for (std::int32_t i = 1; i < 8 && i <= ints[0]; ++i) {
        got += ' ';
        got += std::to_string(ints[static_cast<std::size_t>(i)]);
      }
      got += "\nT " + desc.str() + "\n";
    }
    EXPECT_EQ(got, expected) << name;
  }
}

// The walk goes from dimension 7 down and stops at the first size other than 1, a zero included; a
// negative size there is an error. When dimensions 7 to 2 are all 1 the answer is 1, whatever
// dimension 1 holds.
TEST(FindNDimTest, Examples) {
  struct Case {
    std::array<std::int32_t, 7> fileOrder;  // dimension 1 first
    bool ok;
    std::int32_t ndim;
  };
  const Case cases[] = {
      {{3, 1, 4, 1, 1, 1, 1}, true, 3},
      {{1, 1, 1, 1, 1, 1, 1}, true, 1},
      {{9, 1, 1, 1, 1, 1, 1}, true, 1},
      {{0, 1, 1, 1, 1, 1, 1}, true, 1},
      {{1, 1, 1, 1, 0, 1, 1}, true, 5},
      {{1, 1, 1, 1, 1, 1, 2}, true, 7},
      {{5, -2, 1, 1, 1, 1, 1}, false, 0},
      {{1, 1, 1, 1, 1, 1, -1}, false, 0},
      // Sizes below the dimension that stops the walk are not examined.
      {{-5, 3, 1, 1, 1, 1, 1}, true, 2},
      {{-5, 1, 1, 1, 1, 1, 1}, true, 1},
  };
  for (const Case& c : cases) {
    TInt7 dims{};
    // Dimension k lives in slot 8 - k and slot 0 is unused. For 3, 1, 4 this puts 3 in slot 7, 1
    // in slot 6 and 4 in slot 5, so the walk up from slot 1 stops at slot 5 and gives 8 - 5 = 3.
    for (int k = 1; k <= 7; ++k) dims[8 - k] = c.fileOrder[k - 1];
    std::int32_t n = -1;
    std::string err = "stale";
    EXPECT_EQ(FindNDim(dims, n, err), c.ok);
    if (c.ok) {
      EXPECT_EQ(n, c.ndim);
      EXPECT_EQ(err, "stale");
    } else {
      EXPECT_EQ(err, "Dimension < 0 [FindNDim]");
    }
  }
}

TEST(LabelledDimsTextTest, SetNamesStandForSizes) {
  TInt7 dims{0, 1, 1, 1, 1, 2, 4, 3};  // file order 3, 4, 2
  std::array<TName12, 8> names{};
  names[7] = "COM";
  // Names use the same slots as sizes, so names[7] belongs to dimension 1. Dimension 2 has no name
  // yet and shows its size; with the last argument true, sizes are shown even where a name exists.
  EXPECT_EQ(LabelledDimsText(dims, names, 2, false), "COM*4");
  EXPECT_EQ(LabelledDimsText(dims, names, 2, true), "3*4");
  EXPECT_EQ(LabelledDimsText(dims, names, 0, false), "1");
  names[6] = "REG";
  EXPECT_EQ(LabelledDimsText(dims, names, 3, false), "COM*REG*2");
  EXPECT_EQ(LabelledDimsText(dims, names, 1, false), "COM");
  // Counts outside 0..7 never index past the seven slots.
  names[1] = "LAST";
  // A count of 99 acts as 7, which ends at slot 1 and its name; a negative count acts as 0 and
  // gives "1".
  EXPECT_EQ(LabelledDimsText(dims, names, 99, false), "COM*REG*2*1*1*1*LAST");
  EXPECT_EQ(LabelledDimsText(dims, names, -3, false), "1");
}

}  // namespace
