// Reading whole files into file objects, and checking header names.
#include "harfile/readfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/history.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"
#include "tools/lib/summary.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::Concat;
using testutil::LE32;
using testutil::LE32s;
using testutil::Pad;

// ---- an independent writer of the records, for the tests ------------------

Bytes Floats(const std::vector<float>& v) {
  // The bytes are copied as they lie in memory, so they agree with the little-endian integers
  // around them only on a little-endian host. The guard is there because data() of an empty vector
  // may be null, and memcpy must not get a null pointer even for a size of zero.
  Bytes b(v.size() * 4);
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// Four bytes that open the records put together by hand below, apart from the name record, which
// holds nothing but the name.
const Bytes Lead = Pad("", 4);

// One dimension of a labelled array. The order of the Labels in a vector is the order of the
// array's dimensions.
struct Label {
  std::string Name, Kind;  // set name and 'k', 'u', 'e' or 'n'
  // Copied into the label record as it stands; the labels built in this file leave it 0.
  std::int32_t Elno = 0;
  // A 'k' set left empty here is not counted among the sets to read and gets no string record.
  std::vector<std::string> Elements;  // names carried for a 'k' set
};

// Builds the image of a file in memory, one framed record after another. Records land in the order
// of the calls, and nothing checks that a description fits the data after it. The damage tests
// depend on that: they mix Start with a data record that contradicts it.
class HarBuilder {
 public:
  // The old framing has a single byte ahead of the first record, so it has to go in before
  // anything else does. In the new framing the image starts empty, directly with a record.
  explicit HarBuilder(TFileFlavour f) : flavour_(f) {
    if (f == FlavourLahey) bytes_.push_back(LaheyLeadByte);
  }
  // Handed out for writing as well: a test flips a bit in the last record through it, and
  // SampleFile takes the current size as the offset where a header ends.
  Bytes& bytes() { return bytes_; }
  void Rec(const Bytes& data) { testutil::Append(bytes_, testutil::Frame(flavour_, data)); }
  // Writes the two records that open a header: the name padded to 4 characters, then the
  // description. The latter has 4 + 2 + 4 + 70 = 80 bytes before its integers, which are a count
  // of sizes followed by the sizes, such as 2, rows, cols for a matrix.
  void Start(std::string_view name, std::string_view type, std::string_view storage, std::string_view desc,
             const Bytes& ints) {
    Rec(Pad(name, 4));
    Rec(Concat({Lead, Pad(type, 2), Pad(storage, 4), Pad(desc, 70), ints}));
  }
  // The callers here put a whole list into one record, so they pass 1 for krec and the length of
  // the list for total.
  void StringRec(std::int32_t krec, std::int32_t total, const std::vector<std::string>& s, std::int32_t len) {
    Rec(testutil::StrRec(krec, total, s, static_cast<std::size_t>(len)));
  }
  void Strings(std::string_view name, std::string_view desc, const std::vector<std::string>& s, std::int32_t len) {
    // The two sizes of a string header are the number of strings and their length: three strings
    // of length 8 give the integers 2, 3, 8.
    Start(name, "1C", "FULL", desc, LE32s({2, static_cast<std::int32_t>(s.size()), len}));
    StringRec(1, static_cast<std::int32_t>(s.size()), s, len);
  }
  // One rectangle holding the whole matrix, values column by column.
  void Matrix(std::string_view name, std::string_view type, std::int32_t rows, std::int32_t cols, const Bytes& values) {
    Start(name, type, "FULL", "matrix " + std::string(name), LE32s({2, rows, cols}));
    // After the lead come the record number 1, the size of the matrix, and the first and last row
    // and column of the rectangle. For 2 rows and 3 columns that is 1, 2, 3, 1, 2, 1, 3, and then
    // six values.
    Rec(Concat({Lead, LE32s({1, rows, cols, 1, rows, 1, cols}), values}));
  }
  // Writes the label record and then one string record for each 'k' set that has elements. A
  // reader learns from SetsToRead how many such records follow, so the condition that counts them
  // and the one that writes them must stay the same.
  void Labels(std::string_view coeff, const std::vector<Label>& dims, const std::vector<std::string>& eltnam) {
    testutil::SetLabelRec L;
    L.Coeff = coeff;
    L.Eltnam = eltnam;
    for (const auto& d : dims) {
      // Adds 1 or 0, the value of the condition.
      L.SetsToRead += d.Kind == "k" && !d.Elements.empty();
      L.Names.push_back(d.Name);
      // One character per dimension, so that the kind at a position in the text belongs to the
      // name at the same position in Names.
      L.Kinds += testutil::AsText(Pad(d.Kind, 1));
      L.Elno.push_back(d.Elno);
    }
    Rec(L.Record());
    // In the order of the dimensions, after the label record, with element names 12 characters
    // long.
    for (const auto& d : dims)
      if (d.Kind == "k" && !d.Elements.empty())
        StringRec(1, static_cast<std::int32_t>(d.Elements.size()), d.Elements, 12);
  }
  // The count 7 and then seven sizes, the missing ones filled with 1: {2, 2} becomes 7, 2, 2, 1,
  // 1, 1, 1, 1. More than seven sizes would be cut off by the resize.
  static Bytes Sizes(const std::vector<std::int32_t>& d) {
    std::vector<std::int32_t> s = d;
    s.resize(7, 1);
    return Concat({LE32(7), LE32s(s)});
  }
  // Full storage in one block; labels for "RE".
  void RealFull(std::string_view name, std::string_view type, const std::vector<std::int32_t>& dims,
                const std::vector<float>& values, const std::vector<Label>& labels = {}) {
    Start(name, type, "FULL", "real " + std::string(name), Sizes(dims));
    // The labels stand between the description and the data, and only "RE" has them; for "RL" the
    // labels argument is ignored.
    if (type == "RE") Labels("COEF" + std::string(name), labels, {});
    std::vector<std::int32_t> s = dims;
    s.resize(7, 1);
    // The integer after the lead counts down to the last record of the array: 3 for the sizes, 2
    // for the range, 1 for the values.
    Rec(Concat({Lead, LE32(3), Sizes(dims)}));
    // The range is a first and last index for each of the seven dimensions. Sizes {3, 2} give 2,
    // 1, 3, 1, 2 and then five pairs 1, 1, so one block covers the whole array.
    std::vector<std::int32_t> range{2};
    for (std::int32_t d : s) {
      range.push_back(1);
      range.push_back(d);
    }
    Rec(Concat({Lead, LE32s(range)}));
    Rec(Concat({Lead, LE32(1), Floats(values)}));
  }
  // Writes an array as positions and values. A position is a single index counted from 1 through
  // the whole array, so for sizes {4, 5} it runs from 1 to 20. Nothing here checks that range, and
  // one damage test passes a position beyond it.
  void RealSparse(std::string_view name, std::string_view type, const std::vector<std::int32_t>& dims,
                  const std::vector<std::int32_t>& pos, const std::vector<float>& values,
                  const std::vector<Label>& labels = {}) {
    Start(name, type, "SPSE", "sparse " + std::string(name), Sizes(dims));
    if (type == "RE") Labels("COEF" + std::string(name), labels, {});
    const auto n = static_cast<std::int32_t>(pos.size());
    // The first integer announces how many values are stored in total; the reader compares it with
    // what the data records deliver.
    Rec(Concat({Lead, LE32s({n, 4, 4}), Pad("", 80)}));
    // One record holds everything: record number 1, the total, the count in this record, then all
    // positions followed by all values. The total and the count are both n because the data is not
    // split.
    Rec(Concat({Lead, LE32s({1, n, n}), LE32s(pos), Floats(values)}));
  }

 private:
  TFileFlavour flavour_;
  Bytes bytes_;
};

// A small file with a header of every kind, history headers included. Ends,
// when given, receives the offset just after each header.
Bytes SampleFile(TFileFlavour f, std::vector<std::size_t>* Ends = nullptr) {
  HarBuilder b(f);
  // The headers are kept as functions so that the loop below can note the size of the image
  // between them. "XXCD" comes first, which EveryPrefixOfAFileReadsOrFailsCleanly relies on when
  // it counts ordinary headers, and RETotal in SampleFileReadsInBothFramings depends on the array
  // sizes.
  const std::vector<std::function<void()>> headers = {
      [&] { b.Strings("XXCD", "Creation Date and Time", {"at noon"}, 70); },
      [&] { b.Strings("ABCD", "Some strings", {"one", "two", ""}, 8); },
      [&] { b.Matrix("INTM", "2I", 2, 3, LE32s({1, 2, 3, 4, 5, 6})); },
      [&] { b.Matrix("R2MX", "2R", 3, 2, Floats({1.5f, 0, 2.5f, 0, 0, -4})); },
      [&] {
        b.RealFull("LABL", "RE", {3, 2}, {1, 2, 3, 4, 5, 6}, {{"COM", "k", 0, {"a", "b", "c"}}, {"REG", "u", 0, {}}});
      },
      [&] { b.RealSparse("SPRL", "RL", {4, 5}, {1, 7, 20}, {10, 20, 30}); },
      [&] { b.RealFull("RLHD", "RL", {2}, {7, 8}); },
  };
  for (const auto& h : headers) {
    h();
    // The size after a header is the one place where the file can be cut and still be complete.
    if (Ends != nullptr) Ends->push_back(b.bytes().size());
  }
  return b.bytes();
}

// ---- test frame ----------------------------------------------------------------

class ReadFileTest : public testutil::LibraryTest<testutil::Modules::All> {
 protected:
  // The object is given back before the base class ends the test. The message goes to
  // ScratchErrMsg, so err keeps what the test left in it.
  void TearDown() override {
    FreeHarData(HF, ScratchErrMsg);
    LibraryTest::TearDown();
  }
  // Returns the full path, so that a call can stand directly as the argument of Read.
  std::string Write(const std::string& name, const Bytes& b) {
    std::string path = dir.file(name);
    testutil::WriteFileBytes(path, b);
    return path;
  }
  // Frees the previous object first, because ReadHarFile refuses a target that is not nil. A
  // pointer taken from HF is therefore dead after the next Read, which is why tests that compare
  // two files keep the summary text and not the object.
  bool Read(const std::string& path, bool doSort = false, bool skipBad = false) {
    FreeHarData(HF, err);
    err.clear();
    return ReadHarFile(path, HF, doSort, skipBad, badSeen, err);
  }
  // Headers are counted from 1, so index 0 is not used. The names come with their padding to four
  // characters ("M6  "), and history headers do not appear because they sit in slots of their own.
  // HF must not be nil.
  std::vector<std::string> Names() const {
    std::vector<std::string> v;
    for (std::int32_t i = 1; i <= HF->NHeaders; ++i) v.push_back(HF->Headers[static_cast<std::size_t>(i)]->HeadName.str());
    return v;
  }
  testutil::TempDir dir;
  // Must start as nil, or the first read would be refused.
  THarFile* HF = nullptr;
  std::string err;
  // Set by the read functions; true after a header was passed over under skipBad.
  bool badSeen = false;
};

// The length is compared first: size() is unsigned, so the subtraction would wrap round for a text
// shorter than the tail.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A file that cannot be opened gives an empty text, which then shows as a mismatch in the
// comparison with a summary.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the interoperability files ---------------------------------------------

// Summaries of what the fixtures hold once read. Where the reading rules change
// what the file carries, the expectation is the fixture's summary with those
// changes applied, each named in a comment.
TEST_F(ReadFileTest, InteroperabilityFilesHoldWhatTheirSummariesSay) {
  for (const char* name : {"example-lahey", "example-fujitsu"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Read(testutil::DataFile(std::string(name) + ".har"))) << err;
    EXPECT_EQ(HarFileSummary(HF), FileText(testutil::DataFile(std::string(name) + ".summary")));
    EXPECT_FALSE(badSeen);
  }

  ASSERT_TRUE(Read(testutil::DataFile("fortran-written.har"))) << err;
  std::string want = FileText(testutil::DataFile("fortran-written.summary"));
  // The unnamed 'u' set "Unk2" of a dimension of size 2 reads as no name.
  const std::string unk = "REG:k:0 Unk2:u:0";
  // Asserted before the replacement, since replace throws when given npos as its position.
  ASSERT_NE(want.find(unk), std::string::npos);
  want.replace(want.find(unk), unk.size(), "REG:k:0 :u:0");
  // The file has no history headers: reading completes the file object.
  want.replace(want.find('\n') + 1, 0,
               "H XXCD 1C FULL\nD 1 70\nT Creation Date and Time\nS 1 |at unknown time|\n"
               "H XXCR 1C FULL\nD 2 70\nT Creating Program\nS 1 |unknown|\nS 2 |HARFILE not known|\n"
               "H XXHS 1C FULL\nD 1 60\nT File History\nS 1 |no previous history|\n");
  // The three history headers were inserted right after the first line break, that is, behind the
  // flavour line and ahead of the ordinary headers.
  EXPECT_EQ(HarFileSummary(HF), want);
}

// The index holds every header without values, the data positions in file
// order; each header's values read at its position give what ReadHarFile gives,
// from the file and from an image of it in memory alike.
TEST_F(ReadFileTest, IndexThenValuesGiveWhatReadHarFileGives) {
  // The last fixture has an "XX" header that moves to the front on reading, so there the order of
  // the headers differs from the order of their data in the file.
  for (const char* name : {"example-lahey", "example-fujitsu", "fortran-written", "layouts-lahey"}) {
    const std::string path = testutil::DataFile(std::string(name) + ".har");
    ASSERT_TRUE(Read(path)) << err;
    const std::string whole = HarFileSummary(HF);
    // The memory source is made from a view of these bytes, so the image is declared outside the
    // loop over the sources and outlives them.
    const testutil::Bytes image = testutil::ReadFileBytes(path);
    for (const TByteSource& source :
         {TByteSource::File(path), TByteSource::Memory(std::as_bytes(std::span(image)), "image")}) {
      SCOPED_TRACE(std::string(name) + (source.InMemory ? " in memory" : " on disk"));
      // Used for the index and again for the values, so it has to stay open until the last header
      // is filled.
      TLaheyFile F;
      THarFile* index = nullptr;
      THarIndex positions;
      ASSERT_TRUE(ReadHarFileIndex(F, source, index, positions, false, false, badSeen, err)) << err;
      // One entry per ordinary header; the history headers in their slots are not part of this
      // count.
      ASSERT_EQ(positions.size(), static_cast<std::size_t>(index->NHeaders));
      for (std::int32_t i = 1; i <= index->NHeaders; ++i) {
        const THeadRec& h = *index->Headers[static_cast<std::size_t>(i)];
        EXPECT_TRUE(h.HeadMat.Root == nullptr && h.HeadIntArr == nullptr && h.HeadStrings == nullptr) << i;
      }
      // Strictly rising, hence no two headers share a data position.
      for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_LT(positions[i - 1].DataPos, positions[i].DataPos);
      // Going backwards shows that no read depends on where the one before it stopped. The header
      // comes from the entry and not from Headers[i], as the two orders can differ. The entry
      // holds a pointer to const, while the object behind it belongs to this test and may be
      // written.
      for (auto it = positions.rbegin(); it != positions.rend(); ++it)  // any order
        ASSERT_TRUE(ReadIndexedHeaderData(F, it->DataPos, const_cast<THeadRec*>(it->Header), index->Flavour, err)) << err;
      EXPECT_EQ(HarFileSummary(index), whole);
      if (!positions.empty()) {
        // A header that already holds values is refused, so they are not read twice and the first
        // set is not lost. Headers[1] need not be the header of positions[0] for this, as by now
        // every one of them is filled.
        EXPECT_FALSE(ReadIndexedHeaderData(F, positions[0].DataPos, index->Headers[1], index->Flavour, err));
        EXPECT_EQ(err, "Expected Nil Pointer [ReadIndexedHeaderData]");
      }
      FreeHarData(index, err);
    }
  }
}

// An "RL" array of dimension 1 in full storage, its values 0.5, 1.5, ...
// in a range record and a data record per block of the given sizes.
std::vector<Bytes> RealInBlocks(std::string_view Name, const std::vector<std::int32_t>& Blocks) {
  using testutil::LE32s;
  using testutil::StructRec;
  std::int32_t n = 0;
  for (std::int32_t b : Blocks) n += b;
  // Two records per block and one for the sizes. Blocks {3, 40} give 5: the sizes take 5, the
  // first block 4 and 3, the second 2 and 1, so the last record written has number 1.
  std::int32_t krec = 2 * static_cast<std::int32_t>(Blocks.size()) + 1;
  // The result starts with the name, the description and the sizes, at indices 0, 1 and 2; the
  // test that plants a name record counts on these places.
  std::vector<Bytes> recs = {testutil::Str(Name), testutil::DescRec("RL", "FULL", "blocks", {7, n, 1, 1, 1, 1, 1, 1}),
                             StructRec({LE32s({krec--, 7, n, 1, 1, 1, 1, 1, 1})})};
  // Index of the first value of the current block, counted from 1 through the whole array. Blocks
  // {3, 40} cover 1..3 and 4..43.
  std::int32_t first = 1;
  for (std::int32_t b : Blocks) {
    // Only dimension 1 has a real range; the twelve ones are the first and last index of the other
    // six.
    recs.push_back(StructRec({LE32s({krec--, first, first + b - 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}));
    Bytes values = testutil::LE32(krec--);
    // The index runs on through the blocks, so the values do not depend on the split. All of them
    // end in .5, which a float of this size holds exactly.
    for (std::int32_t i = first; i < first + b; ++i)
      testutil::Append(values, testutil::LE32(static_cast<std::int32_t>(testutil::Bits(static_cast<float>(i) - 0.5f))));
    recs.push_back(StructRec({values}));
    first += b;
  }
  return recs;
}

// The index takes a full array's records to end where the writers' layout
// ends them only when the search for the next name would stop there; a
// wrong guess never changes what is read. The planted name record sits,
// inside the values of a second block, where one block of all the values
// would end: the index meets it, cannot read a header there and steps over
// the records instead.
TEST_F(ReadFileTest, IndexTakesTheWritersLayoutOnlyWhereItHolds) {
  // The blocks of each case add up to 43 values, so all four arrays have the same description and
  // differ only in the records behind it.
  struct Case {
    const char* What;
    std::vector<std::int32_t> Blocks;
    bool ExtraRecord;  // a record of 12 bytes between the array and the next header
    bool Plant;
    // Whether the entry of the first array should carry an end for its data.
    bool LayoutTaken;
  };
  const Case cases[] = {
      {"writers' layout", {43}, false, false, true},
      {"a record after the data", {43}, true, false, false},
      {"two blocks", {3, 40}, false, false, false},
      {"two blocks, a name record where one would end", {3, 40}, false, true, false},
  };
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (fl == FlavourLahey ? " (old)" : " (new)"));
      std::vector<Bytes> recs = RealInBlocks("AAAA", c.Blocks);
      if (c.ExtraRecord) recs.push_back(testutil::LE32s({7, 8, 9}));
      // A second header gives the search for the next name something to find after the first
      // array.
      for (Bytes& r : RealInBlocks("BBBB", {5})) recs.push_back(std::move(r));
      Bytes bytes = testutil::Framed(fl, recs);
      if (c.Plant) {
        // Where the records of one block of the same values would end.
        std::size_t at = testutil::Framed(fl, {recs[0], recs[1]}).size();
        for (const Bytes& r : RealInBlocks("AAAA", {43})) at += testutil::Frame(fl, r).size();
        at -= testutil::Frame(fl, recs[0]).size() + testutil::Frame(fl, recs[1]).size();
        const Bytes name = testutil::Frame(fl, testutil::Str("FAKE"));
        // Seven records make up the two-block array: name, description, sizes, and a range and
        // values for each block. Taking off the frame of an empty record leaves out the trailing
        // marker of the last one.
        const std::size_t valuesEnd = testutil::Framed(fl, {recs.begin(), recs.begin() + 7}).size() -
                                      testutil::Frame(fl, {}).size();
        ASSERT_LE(at + name.size(), valuesEnd - 4);  // inside the values of the second block
        // Overwrites values in place. No length changes and no marker is touched, so the file
        // still reads as a two-block array, only with other numbers in it.
        std::copy(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      }
      const std::string path = Write("blocks.har", bytes);
      // Gives the reference: the ordinary read walks through the records and sees the same planted
      // bytes as values.
      ASSERT_TRUE(Read(path)) << err;
      TLaheyFile F;
      THarFile* index = nullptr;
      THarIndex positions;
      ASSERT_TRUE(ReadHarFileIndex(F, path, index, positions, false, false, badSeen, err)) << err;
      EXPECT_FALSE(badSeen);
      ASSERT_EQ(positions.size(), 2u);
      // A negative DataEnd means that the index took no end for the data and stepped over the
      // records.
      EXPECT_EQ(positions[0].DataEnd >= 0, c.LayoutTaken);
      // The whole entry is passed, not just its DataPos, so an end that was taken is checked as
      // well.
      for (const THarIndexEntry& e : positions)
        ASSERT_TRUE(ReadIndexedHeaderData(F, e, const_cast<THeadRec*>(e.Header), index->Flavour, err)) << err;
      EXPECT_EQ(HarFileSummary(index), HarFileSummary(HF));
      FreeHarData(index, err);
    }
}

// Records that do not end where the index took them to end are met when the
// values are read.
TEST_F(ReadFileTest, IndexedValuesCheckWhereTheirRecordsEnd) {
  const std::string path = Write("one.har", testutil::Framed(FlavourFujitsu, RealInBlocks("AAAA", {4})));
  TLaheyFile F;
  THarFile* index = nullptr;
  THarIndex positions;
  ASSERT_TRUE(ReadHarFileIndex(F, path, index, positions, false, false, badSeen, err)) << err;
  ASSERT_EQ(positions.size(), 1u);
  THarIndexEntry e = positions[0];
  // The only array is also the last thing in the file, so its data ends with the file.
  ASSERT_EQ(e.DataEnd, F.Size());
  // One byte off is enough. The records themselves remain readable, and only the comparison with
  // the expected end can fail.
  e.DataEnd += 1;
  EXPECT_FALSE(ReadIndexedHeaderData(F, e, index->Headers[1], index->Flavour, err));
  EXPECT_EQ(err, "Data records of AAAA do not end at " + std::to_string(e.DataEnd) +
                     ", where the next header was taken to start [ReadIndexedHeaderData]");
  FreeHarData(index, err);
}

TEST_F(ReadFileTest, UnusualLayoutsReadUnderTheReadingRules) {
  ASSERT_TRUE(Read(testutil::DataFile("layouts-lahey.har"))) << err;
  // Against layouts-lahey.summary: the history headers sit in their slots;
  // "xxab" is completed to "XXAB" and moved in front of the other headers;
  // kind 'n' reads as 'u'; "Unk" names of 'u' dimensions of that size are
  // emptied; set names lose characters outside the name set ("com-5"); the
  // tab of a description becomes a blank.
  const std::string want =
      "flavour 0\n"
      "H XXCD 1C FULL\nD 1 70\nT Creation Date and Time\nS 1 |at 01/02/2024 10:11:12|\n"
      "H XXCR 1C FULL\nD 2 70\nT Creating Program\nS 1 |refhar fixture generator|\nS 2 |HARFILE not known|\n"
      "H XXHS 1C FULL\nD 2 60\nT File History\nS 1 |fixture for the test driver|\nS 2 |variant split|\n"
      "H XXAB 1C FULL\nD 2 30\nT An ordinary header named XX..\nS 1 |stands in front|\nS 2 |after reading|\n"
      "H CSTL RE FULL\nD 4 3 1 1 1 1 1\nT Cost table\nL costs 1 2 COM:k:0 REG:u:0\n"
      "E 1 FOOD,MANUF,SERVICES,AGRIC\nR 11 1.236259438e+08\nB 0\n"
      "H ASEC 1C FULL\nD 5 40\nT Sector names\nS 1 |Agriculture, forestry and fishing|\n"
      "S 2 |  Mining (leading blanks kept)|\nS 3 |Manufacturing|\nS 4 ||\nS 5 |Electricity, gas & water supply|\n"
      "H 1MAR RE SPSE\nD 3 2 3 2 1 1 1\nT Imports, sparse, one set on two dimensions\n"
      "L IMPORTS 1 4 COM:k:0 SRC:k:0 COM:k:0 :u:0\n"
      "E 1 agric,manuf,servs\nE 2 dom,imp\nE 3 agric,manuf,servs\nR 27 5.657350000e+04\nB 0\n"
      "H P018 RE FULL\nD 5 1 4 1 1 1 1\nT Param 18 (a tab in the description)\n"
      "L P18 1 3 com5:k:0 REG:e:2 :u:0\nE 1 c1,c2,c3,c4,c5\nE 2 south\nR 17 -1.000000000e+01\nB 0\n"
      "H INTM 2I FULL\nD 3 4\nT Integer matrix\nI 12 -90\n"
      "H R2MX 2R FULL\nD 3 2\nT Real matrix\nR 5 1.000000001e+10\nB 0\n"
      "H SPRL RL SPSE\nD 20 30 1 1 1 1 1\nT Sparse real array\nR 15 1.000000000e+01\nB 0\n";
  // The whole text is compared, so the order of the headers counts as much as what they hold.
  EXPECT_EQ(HarFileSummary(HF), want);
}

// The files the test driver writes from example-lahey.har (date text "DATE").
TEST_F(ReadFileTest, DriverOutputFilesRead) {
  ASSERT_TRUE(Read(testutil::DataFile("example-lahey.copy.har"))) << err;
  // Kept as text, since the next Read frees the object it came from.
  std::string copy = HarFileSummary(HF);
  ASSERT_TRUE(Read(testutil::DataFile("example-lahey.har"))) << err;
  std::string original = HarFileSummary(HF);
  EXPECT_EQ(HF->Flavour, FlavourLahey);
  // "copy.har" is the input without "P018", with renewed "XXCD" and "XXCR";
  // the real arrays were written labelled ("Unk" sets read back as no name)
  // and, with "UseSparse" off, in full.
  auto cut = [](std::string& s, const std::string& from, const std::string& to) {
    std::size_t a = s.find(from);
    ASSERT_NE(a, std::string::npos) << from;
    std::size_t b = to.empty() ? s.size() : s.find(to, a);
    ASSERT_NE(b, std::string::npos) << to;
    s.erase(a, b - a);
  };
  // Replaces the first occurrence only, so the marks below are long enough to hit the intended
  // line.
  auto swap = [](std::string& s, const std::string& from, const std::string& to) {
    std::size_t a = s.find(from);
    ASSERT_NE(a, std::string::npos) << from;
    s.replace(a, from.size(), to);
  };
  cut(original, "H P018", "H INTM");
  swap(original, "S 1 |at 01/02/2024 10:11:12|", "S 1 |at DATE|");
  swap(original, "S 1 |refhar fixture generator|", "S 1 |Darnoly|");
  // The type changes to "RE", the two sizes become seven, and a label line with two unnamed sets
  // is added. The values themselves stay as they are.
  swap(original, "H R2MX 2R FULL\nD 3 2\nT Real matrix\n",
       "H R2MX RE FULL\nD 3 2 1 1 1 1 1\nT Real matrix\nL  1 2 :u:0 :u:0\n");
  swap(original, "H SPRL RL SPSE\nD 20 30 1 1 1 1 1\nT Sparse real array\n",
       "H SPRL RE FULL\nD 20 30 1 1 1 1 1\nT Sparse real array\nL  1 2 :u:0 :u:0\n");
  EXPECT_EQ(copy, original);

  for (const char* name : {"example-lahey.Output.har", "example-fujitsu.Output-sparse.har"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Read(testutil::DataFile(name))) << err;
    EXPECT_EQ(HF->Flavour, FlavourFujitsu);
    EXPECT_EQ(Names(), (std::vector<std::string>{"ETA ", "ASEC", "P018", "M6  ", "RN20", "IM4D", "ODD1"}));
    const THeadRec* im4d = HF->Headers[6];
    EXPECT_EQ(im4d->DimText, "SET3*SET4*SET5*TheFanClub");
    // The sizes are 3, 4, 5 and 100, whose product is 6000.
    EXPECT_EQ(im4d->NElements, 6000);
    // Dimensions are stored from the back: the first one is at index 7, the second at 6. This is
    // therefore the third element of the first set.
    EXPECT_EQ(PStrVecAt(im4d->SetElements[7], 3), "Ashmarken");
    // (a, b, c, d) holds (10a + b) + c/10 + d/1000.
    const float* v = Mat7Data(im4d->HeadMat);
    ASSERT_NE(v, nullptr);
    // Element (1, 1, 1, 1): 11 + 0.1 + 0.001.
    EXPECT_FLOAT_EQ(v[0], 11.101f);
    // The last element, (3, 4, 5, 100): 34 + 0.5 + 0.1.
    EXPECT_FLOAT_EQ(v[5999], 34.6f);
    EXPECT_EQ(PStrVecAt(HF->XXCDHead->HeadStrings, 1), "at DATE");
    EXPECT_EQ(PStrVecAt(HF->XXCRHead->HeadStrings, 1), "Darnoly");
    // An array without any elements is read like the others and keeps its place in the list.
    EXPECT_EQ(HF->Headers[7]->NElements, 0);
  }
}

// ---- placement of headers --------------------------------------------------------

TEST_F(ReadFileTest, HistoryHeadersGoToTheirSlots) {
  HarBuilder b(FlavourFujitsu);
  b.Strings("XXHS", "File History", {"first"}, 60);
  b.Strings("XXCD", "Creation Date and Time", {"at noon"}, 70);
  b.Strings("XXCR", "Creating Program", {"prog", "x"}, 70);
  b.Strings("XXFF", "ff", {"ff"}, 4);
  b.Strings("XXHS", "File History", {"second"}, 60);  // met twice: the later one stays
  ASSERT_TRUE(Read(Write("h.har", b.bytes()))) << err;
  // All five headers of this file have slots, so none is left for the ordinary list.
  EXPECT_EQ(HF->NHeaders, 0);
  // Checked for nil because, unlike the other three, this slot stays empty when the file has no
  // such header.
  ASSERT_NE(HF->XXFFHead, nullptr);
  EXPECT_EQ(PStrVecAt(HF->XXHSHead->HeadStrings, 1), "second");
  EXPECT_EQ(PStrVecAt(HF->XXCDHead->HeadStrings, 1), "at noon");
  EXPECT_EQ(PStrVecAt(HF->XXCRHead->HeadStrings, 1), "prog");
  // FindHeader looks through the ordinary headers, which count from 1, so 0 means not found.
  EXPECT_EQ(FindHeader(HF, "XXHS"), 0);
}

TEST_F(ReadFileTest, SampleFileReadsInBothFramings) {
  for (TFileFlavour f : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(static_cast<int>(f));
    ASSERT_TRUE(Read(Write("s.har", SampleFile(f)))) << err;
    EXPECT_EQ(HF->Flavour, f);
    EXPECT_EQ(Names(), (std::vector<std::string>{"ABCD", "INTM", "R2MX", "LABL", "SPRL", "RLHD"}));
    // No "XXCR" or "XXHS" in the file: completing the object made them.
    EXPECT_EQ(PStrVecAt(HF->XXCRHead->HeadStrings, 1), "unknown");
    EXPECT_EQ(PStrVecAt(HF->XXHSHead->HeadStrings, 1), "no previous history");
    EXPECT_EQ(HF->XXFFHead, nullptr);
    // Counts the elements of all real arrays at their full size: 6 for "R2MX", 6 for "LABL", 20
    // for the sparse "SPRL" and 2 for "RLHD".
    EXPECT_EQ(HF->RETotal, 34.0);
    const THeadRec* r2 = HF->Headers[3];
    // A "2R" matrix becomes an "RE" array on reading, and OrigType keeps what the file said.
    EXPECT_EQ(r2->HeadType, "RE");
    EXPECT_EQ(r2->OrigType, "2R");
    // Index 0 is unused and the dimensions run from the back: 3 rows at index 7, 2 columns at
    // index 6, and ones elsewhere.
    EXPECT_EQ(r2->OrigDims, (TInt7{0, 1, 1, 1, 1, 1, 2, 3}));
    const float* v = Mat7Data(r2->HeadMat);
    EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{1.5f, 0, 2.5f, 0, 0, -4}));
    const THeadRec* sp = HF->Headers[5];
    EXPECT_EQ(sp->HeadType, "RE");
    // Unlike "2R", an "RL" array leaves no trace of its type in the file: OrigType is "RE" too.
    EXPECT_EQ(sp->OrigType, "RE");
    EXPECT_EQ(sp->Storage, "SPSE");
    // The value is held in full although the file was sparse: position 20, counted from 1, is
    // index 19 of the data.
    EXPECT_EQ(Mat7Data(sp->HeadMat)[19], 30.0f);
    // Row and column count from 1. Filled column by column, the last of the values 1 to 6 lands in
    // row 2, column 3.
    EXPECT_EQ(HF->Headers[2]->HeadIntArr[2][3], 6);
    EXPECT_EQ(PStrVecAt(HF->Headers[4]->SetElements[7], 2), "b");
  }
}

TEST_F(ReadFileTest, OrdinaryXXHeadersComeFirstAndDoSortSorts) {
  HarBuilder b(FlavourFujitsu);
  // "xxb" comes before "XXA" here and in lower case, so the result shows the change to capitals as
  // well as the new order of the two.
  for (const char* n : {"ZZ", "xxb", "MM", "XXA", "AA"}) b.Strings(n, "d", {"s"}, 4);
  const std::string path = Write("x.har", b.bytes());
  ASSERT_TRUE(Read(path)) << err;
  // Without sorting, the remaining headers keep the order of the file.
  EXPECT_EQ(Names(), (std::vector<std::string>{"XXA ", "XXB ", "ZZ  ", "MM  ", "AA  "}));
  ASSERT_TRUE(Read(path, true)) << err;
  // Sorting does not undo the rule for "XX" names: they still stand before "AA".
  EXPECT_EQ(Names(), (std::vector<std::string>{"XXA ", "XXB ", "AA  ", "MM  ", "ZZ  "}));
}

TEST_F(ReadFileTest, ReadMoreAddsToAnExistingObject) {
  HarBuilder b(FlavourLahey);
  b.Strings("MORE", "d", {"s"}, 4);
  b.Strings("XXCR", "Creating Program", {"other", "x"}, 70);
  // The last flag asks for a first header, "TEMP", so there is something for the new header to be
  // added behind.
  ASSERT_TRUE(NewHarFile(HF, "prog", "today", false, true, err)) << err;
  ASSERT_TRUE(ReadMoreIntoHarFile(Write("m.har", b.bytes()), HF, false, false, badSeen, err)) << err;
  EXPECT_EQ(Names(), (std::vector<std::string>{"TEMP", "MORE"}));
  // A history header found in the file replaces the one the object had; "XXCD", which the file
  // lacks, keeps its text.
  EXPECT_EQ(PStrVecAt(HF->XXCRHead->HeadStrings, 1), "other");
  EXPECT_EQ(PStrVecAt(HF->XXCDHead->HeadStrings, 1), "at today");
  EXPECT_EQ(HF->Flavour, FlavourLahey);
  EXPECT_FALSE(ReadMoreIntoHarFile(dir.file("none.har"), HF, false, false, badSeen, err));
  EXPECT_EQ(err, "No such file:" + dir.file("none.har") + " [IsWhichLaheyFile] [OpenLaheyFile] [ReadMoreIntoHarFile]");
  // The failed call has left the two earlier headers in place.
  EXPECT_EQ(HF->NHeaders, 2);
}

TEST_F(ReadFileTest, SkipBadPassesOverAnUnreadableDescription) {
  HarBuilder b(FlavourFujitsu);
  b.Strings("ONE", "d", {"s"}, 4);
  // Only the content is wrong: three integers where "RE" needs the count and seven sizes. The
  // framing is intact, so the reader can still step from record to record to the next name.
  b.Start("AB", "RE", "FULL", "three integers", LE32s({2, 3, 4}));  // wrong count for "RE"
  // A data record that belongs to the bad header and has to be passed over along with it.
  b.Rec(Concat({Lead, LE32s({1, 2, 3})}));
  b.Strings("TWO", "d", {"s"}, 4);
  const std::string path = Write("bad.har", b.bytes());
  ASSERT_TRUE(Read(path, false, true)) << err;
  EXPECT_TRUE(badSeen);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ONE ", "TWO "}));
  // Without skipBad the same header ends the whole read, and "ONE", read before it, is given up
  // too.
  EXPECT_FALSE(Read(path));
  EXPECT_EQ(HF, nullptr);
  EXPECT_EQ(err,
            "Bad details at header \"AB  \"\r\nDescription Record wrong length [GetDesc] [GetHeaderDetails] "
            "[GetHeaderRecord] [ReadMoreIntoHarFile] [ReadHarFile]");
}

// ---- failures ----------------------------------------------------------------------

TEST_F(ReadFileTest, ReadHeaderDataDispatchFailures) {
  // A valid file, so that only the type and storage set by hand below can cause a failure.
  const std::string path = Write("s.har", SampleFile(FlavourFujitsu));
  TLaheyFile F;
  TFileFlavour fl = 0;
  ASSERT_TRUE(OpenLaheyFile(F, path, fl, err)) << err;
  struct Case {
    const char* type;
    const char* storage;
    const char* msg;
  } cases[] = {
      {"XY", "FULL", "Bad HeadType: XY [ReadHeaderData:ABCD]"},
      {"RL", "FULL", "Bad HeadType: RL [ReadHeaderData:ABCD]"},
      {"RE", "full", "Unrecognized Storage Method: \"full\" [ReadHeaderData:ABCD]"},
  };
  for (const auto& c : cases) {
    // Must be nil when it is handed to NewHeadRec. The header belongs to this test and is freed at
    // the end of each round.
    THeadRec* h = nullptr;
    ASSERT_TRUE(NewHeadRec(h, err));
    h->HeadName = "ABCD";
    h->HeadType = c.type;
    h->Storage = c.storage;
    // Shows that the message replaces earlier text and is not added to it.
    err = "old text";
    EXPECT_FALSE(ReadHeaderData(F, h, fl, err));
    EXPECT_EQ(err, c.msg);
    // OrigType is set even when the type is refused afterwards.
    EXPECT_EQ(h->OrigType, c.type);
    FreeHead(h, err);
  }
  EXPECT_FALSE(ReadHeaderData(F, nullptr, fl, err));
  // With no header there is no name to put after the colon.
  EXPECT_EQ(err, "Unexpected Nil Pointer [ReadHeaderData:]");
  F.Close();
}

TEST_F(ReadFileTest, ANonNilTargetIsRefusedAndKept) {
  ASSERT_TRUE(NewHarFile(HF, "p", "d", false, false, err));
  // Kept to show that the refusal leaves the pointer itself alone; TearDown frees the object.
  THarFile* mine = HF;
  EXPECT_FALSE(ReadHarFile(testutil::DataFile("example-lahey.har"), HF, false, false, badSeen, err));
  EXPECT_EQ(err, "pointer should be nil [SafeGetMem] [ReadHarFile]");
  EXPECT_EQ(HF, mine);
}

TEST_F(ReadFileTest, MissingFileLeavesNoObject) {
  EXPECT_FALSE(Read(dir.file("absent.har")));
  EXPECT_EQ(HF, nullptr);
  EXPECT_EQ(err, "No such file:" + dir.file("absent.har") +
                     " [IsWhichLaheyFile] [OpenLaheyFile] [ReadMoreIntoHarFile] [ReadHarFile]");
}

// Damage at a known place: the text names the innermost cause and every
// routine it passed; nothing read so far survives.
TEST_F(ReadFileTest, TargetedDamageGivesTheRoutinesPassed) {
  // The two outermost routines are the same in all cases, so they are added to the expected texts
  // here.
  const std::string tail = " [ReadMoreIntoHarFile] [ReadHarFile]";
  struct Case {
    const char* what;
    std::function<void(HarBuilder&)> build;
    std::string text;
  };
  // Each case breaks one thing and keeps the rest consistent, so that the check named in its text
  // is the one that fires.
  const Case cases[] = {
      {"string count changed",
       [](HarBuilder& b) {
         b.Start("ABCD", "1C", "FULL", "d", LE32s({2, 2, 4}));
         // The record claims 3 strings of length 4, which is 12 bytes, but carries 8.
         b.Rec(Concat({Lead, LE32s({1, 2, 3}), Pad("aaaabbbb", 8)}));
       },
       "1C record wrong length [GetHarStrings] [Get1CData] [ReadHeaderData:ABCD]" + tail},
      {"trailing marker changed",
       [](HarBuilder& b) {
         b.Strings("ABCD", "d", {"x"}, 4);
         // The last byte belongs to the length repeated behind the record, so the data is unharmed
         // and only the comparison of the two lengths fails.
         b.bytes().back() ^= 1;
       },
       "Bad RecLenCheck value [FujiChkRecLen] [GetLaheyRec] [GetRecBuf] [GetHarStrings] [Get1CData] "
       "[ReadHeaderData:ABCD]" + tail},
      {"rectangle outside the matrix",
       [](HarBuilder& b) {
         b.Start("INTM", "2I", "FULL", "d", LE32s({2, 2, 2}));
         // Rows 2 to 3 in one column are two values, and two are supplied: the length is right and
         // only the place is wrong, since the matrix has 2 rows.
         b.Rec(Concat({Lead, LE32s({1, 2, 2, 2, 3, 1, 1}), LE32s({5, 6})}));
       },
       "Rectangle rows 2..3, columns 1..1 outside matrix 2*2 [Get2IData] [ReadHeaderData:INTM]" + tail},
      {"range outside the array",
       [](HarBuilder& b) {
         b.Start("FULA", "RL", "FULL", "d", HarBuilder::Sizes({2, 2}));
         b.Rec(Concat({Lead, LE32(3), HarBuilder::Sizes({2, 2})}));
         // Range 2..3 again asks for two values, which the next record holds, in a dimension of
         // size 2.
         b.Rec(Concat({Lead, LE32s({2, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}));
         b.Rec(Concat({Lead, LE32(1), Floats({1, 2})}));
       },
       "Range 2..3 of dimension 1 outside 1..2 [GetRLData] [ReadHeaderData:FULA]" + tail},
      {"sparse position outside the array",
       [](HarBuilder& b) { b.RealSparse("SPRL", "RL", {2, 2}, {1, 5}, {1, 2}); },
       "Position 5 outside 1..4 at KREC=1 [GetRLSparseData] [ReadHeaderData:SPRL]" + tail},
      {"sparse count changed",
       [](HarBuilder& b) {
         b.Start("SPRL", "RL", "SPSE", "d", HarBuilder::Sizes({2, 2}));
         b.Rec(Concat({Lead, LE32s({4, 4, 4}), Pad("", 80)}));
         // This is the last record, number 1, and it brings 3 of the 4 values announced.
         b.Rec(Concat({Lead, LE32s({1, 4, 3}), LE32s({1, 2, 3}), Floats({1, 2, 3})}));
       },
       "NRead(3) <> NNZ(4) [GetRLSparseData] [ReadHeaderData:SPRL]" + tail},
      {"set-label kind",
       [](HarBuilder& b) {
         // Labels are read along with the header's details, so this failure comes before
         // ReadHeaderData and its tag is missing from the text.
         b.Start("LABL", "RE", "FULL", "d", HarBuilder::Sizes({2}));
         b.Labels("C", {{"S", "x", 0, {}}}, {});
       },
       "At header LABL\r\nRDelst not k, e, u or n [GetOrgREData] [GetREData] [GetHeaderDetails] "
       "[GetHeaderRecord]" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HarBuilder b(FlavourFujitsu);
    // Read successfully first, so the check of the allocated bytes also covers a header that was
    // already complete.
    b.Strings("GOOD", "read before the damage", {"ok"}, 4);
    c.build(b);
    EXPECT_FALSE(Read(Write("d.har", b.bytes())));
    EXPECT_EQ(HF, nullptr);
    EXPECT_EQ(err, c.text);
    EXPECT_EQ(BytesAllocated, baseline);
  }
}

// Every prefix of a valid file, in both framings: exactly the cuts at the end
// of a header read, holding the headers before the cut; every other cut fails
// with a text and no object. Never a crash, a hang or a leak.
TEST_F(ReadFileTest, EveryPrefixOfAFileReadsOrFailsCleanly) {
  for (TFileFlavour f : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(static_cast<int>(f));
    std::vector<std::size_t> ends;
    const Bytes full = SampleFile(f, &ends);
    ASSERT_EQ(ends.size(), 7u);
    ASSERT_EQ(ends.back(), full.size());
    const std::string path = dir.file("p.har");
    std::vector<std::size_t> readCuts;
    std::vector<std::int32_t> headersRead;
    // Starts at 0 and includes the full size. An empty file must fail as well, as ends has no
    // entry for 0.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      // A fresh file each time: truncating a just-written file waits for its
      // blocks to reach the disk.
      std::remove(path.c_str());
      testutil::WriteFileBytes(path, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
      if (Read(path)) {
        ASSERT_NE(HF, nullptr) << n;
        readCuts.push_back(n);
        headersRead.push_back(HF->NHeaders);
      } else {
        ASSERT_EQ(HF, nullptr) << n;
        ASSERT_TRUE(EndsWith(err, " [ReadHarFile]")) << n << ": " << err;
        // Longer than the two outer tags alone, so the text also carries a cause.
        ASSERT_GT(err.size(), std::string(" [ReadMoreIntoHarFile] [ReadHarFile]").size()) << n << ": " << err;
      }
      FreeHarData(HF, err);
      // Checked after each cut, so that a leak is reported with the length that caused it.
      ASSERT_EQ(BytesAllocated, baseline) << n;
    }
    EXPECT_EQ(readCuts, ends);
    // "XXCD" goes to its slot: the ordinary headers are the ones after it.
    EXPECT_EQ(headersRead, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6}));
  }
}

// ---- the header limit ------------------------------------------------------------

std::string NumberedName(int i) {
  // Writes i as three digits in base 36 behind an "H": 7999 = 6 * 1296 + 6 * 36 + 7 gives "H667".
  // Names stay distinct up to 36 * 36 * 36 = 46656 of them, and with "H" in front none can be
  // taken for an "XX" header.
  static const char* Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("H") + Digits[i / 1296 % 36] + Digits[i / 36 % 36] + Digits[i % 36];
}

TEST_F(ReadFileTest, EightThousandHeadersReadAndOneMoreIsRefused) {
  HarBuilder b(FlavourFujitsu);
  for (int i = 0; i < MaxHeaders; ++i) b.Strings(NumberedName(i), "d", {"s"}, 1);
  ASSERT_TRUE(Read(Write("8000.har", b.bytes()))) << err;
  EXPECT_EQ(HF->NHeaders, MaxHeaders);
  // The last header sits at index MaxHeaders itself, because counting starts at 1.
  EXPECT_EQ(HF->Headers[MaxHeaders]->HeadName, NumberedName(MaxHeaders - 1));
  // Filled beforehand to show that CheckHarFile empties the text when it finds no problem.
  err = "stale";
  EXPECT_TRUE(CheckHarFile(HF, err));
  EXPECT_EQ(err, "");
  // History headers do not count against the limit.
  b.Strings("XXHS", "File History", {"h"}, 60);
  ASSERT_TRUE(Read(Write("8000h.har", b.bytes()))) << err;
  // The builder still holds the earlier headers, so this file is the previous one with a single
  // ordinary header added.
  b.Strings("LAST", "d", {"s"}, 1);
  EXPECT_FALSE(Read(Write("8001.har", b.bytes())));
  EXPECT_EQ(err, "Too many headers: max is 8000 [ReadMoreIntoHarFile] [ReadHarFile]");
  EXPECT_EQ(HF, nullptr);
}

// ---- checking names ------------------------------------------------------------

class CheckTest : public ReadFileTest {
 protected:
  // Places headers in the object directly, which lets names in that a check would turn down. HF
  // must be nil on entry. A failed assertion only leaves this helper, not the test that called it.
  void Make(const std::vector<const char*>& names) {
    ASSERT_TRUE(NewHarFile(HF, "p", "d", false, false, err));
    for (const char* n : names) {
      THeadRec* h = nullptr;
      if (n != nullptr) {
        ASSERT_TRUE(NewHeadRec(h, err));
        h->HeadName = n;
      }
      // Incremented first, so the first header goes to index 1. A nil entry still takes up a
      // position, which keeps the reported numbers in step with the list.
      HF->Headers[static_cast<std::size_t>(++HF->NHeaders)] = h;
    }
  }
};

TEST_F(CheckTest, ReportsTheFirstProblem) {
  struct Case {
    std::vector<const char*> names;  // nullptr: an empty slot
    std::string msg;
    std::vector<std::string> after;  // names left behind (empty slot: "-")
  };
  // The names left behind show how far the check came: it puts names into capitals and pads them
  // one by one, and stops at the first illegal one. In the second case "ok" is changed, while
  // "A-B" and "x y" stay as they were.
  const Case cases[] = {
      {{"ab", "CD", "A B"}, "Header \"AB  \" appears twice, at positions 1 and 3", {"AB  ", "CD  ", "AB  "}},
      {{"ok", "A-B", "x y"}, "Header no 2, \"A-B \" is illegal: \r\nHeader must only contain letters A-Z or digits 0-9",
       {"OK  ", "A-B", "x y"}},
      {{"A", "    "}, "Header no 2, \"\" is illegal: \r\nHeader must not be blank or all spaces", {"A   ", "    "}},
      // The first pair in order of the first index, then the second.
      {{"A", "B", "B", "A"}, "Header \"A   \" appears twice, at positions 1 and 4", {"A   ", "B   ", "B   ", "A   "}},
      // "XX" names are not checked for legality but do take part in repeats.
      {{"xx-1", "XX-1"}, "Header \"XX-1\" appears twice, at positions 1 and 2", {"xx-1", "XX-1"}},
      {{"P", nullptr, "Q", nullptr}, "", {"P   ", "-", "Q   ", "-"}},
      {{}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    FreeHarData(HF, err);
    Make(c.names);
    err = "stale";
    // True means that the check could be carried out, not that the names are in order; a problem
    // shows only in the text. A nil object is what makes it return false.
    EXPECT_TRUE(CheckHarFile(HF, err));
    EXPECT_EQ(err, c.msg);
    std::vector<std::string> after;
    for (std::int32_t i = 1; i <= HF->NHeaders; ++i) {
      const THeadRec* h = HF->Headers[static_cast<std::size_t>(i)];
      after.push_back(h ? h->HeadName.str() : "-");
    }
    EXPECT_EQ(after, c.after);
  }
  err.clear();
  EXPECT_FALSE(CheckHarFile(nullptr, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [CheckHarFile]");
}

TEST_F(CheckTest, FindersReportNamesAndIndices) {
  Make({"a", "b-c", "A"});
  THeadName name;
  // Started at -1, a value no finder reports, so a result that was not set would stand out.
  std::int32_t i = -1, j = -1;
  EXPECT_TRUE(FindIllegalHeader(HF, name, i, err));
  // The name is reported in capitals and padded, although it was given as "b-c".
  EXPECT_EQ(name, "B-C ");
  EXPECT_EQ(i, 2);
  EXPECT_EQ(err, "Header must only contain letters A-Z or digits 0-9");
  // "a" and "A" count as the same name; the illegal one between them does not matter here.
  EXPECT_TRUE(FindDuplicateHeader(HF, name, i, j));
  EXPECT_EQ(name, "A   ");
  EXPECT_EQ(i, 1);
  EXPECT_EQ(j, 3);
  EXPECT_FALSE(FindDuplicateHeader(nullptr, name, i, j));
  // With no object the first index is set to 0, which is not the position of a header.
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(FindIllegalHeader(nullptr, name, i, err));
}

}  // namespace
