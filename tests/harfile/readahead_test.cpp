// Full real arrays read ahead of the record reader: the records that follow
// the writers' layout are read many at a time, the values straight into
// place. Whatever the file holds, reading it from disk must give what the
// reader gives from an image in memory (which never reads ahead): the same
// values bit for bit, the same counts of replaced values, the same texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "harfile/detail/readahead.h"
#include "harfile/harfile.h"
#include "harfile/readfile.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::LE32;
using testutil::LE32s;
using testutil::StructRec;
using Ahead = detail::TReadAhead;

using Dims7 = std::array<std::int32_t, 7>;  // file order: dimension 1 first
struct Block {
  Dims7 Lo, Hi;
};

const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::All));

// The blocks of the writers' layout: the dimensions below K whole, dimension
// K in runs of W indices (the last of each run may be shorter), one index of
// each dimension above K, dimension K+1 fastest.
std::vector<Block> WritersBlocks(const Dims7& D, int K, std::int32_t W) {
  std::vector<Block> out;
  Dims7 idx{1, 1, 1, 1, 1, 1, 1};
  for (;;) {
    for (std::int32_t s = 1; s <= D[K - 1]; s += W) {
      Block b{idx, idx};
      for (int i = 0; i < K - 1; ++i) b.Lo[i] = 1, b.Hi[i] = D[i];
      b.Lo[K - 1] = s;
      b.Hi[K - 1] = std::min(s + W - 1, D[K - 1]);
      out.push_back(b);
    }
    int j = K;
    while (j < 7 && idx[j] == D[j]) idx[j++] = 1;
    if (j == 7) return out;
    ++idx[j];
  }
}

// The block of dimension 1 from Lo1 to Hi1 and dimension 2 from Lo2 to Hi2.
Block Column(std::int32_t Lo1, std::int32_t Hi1, std::int32_t Lo2, std::int32_t Hi2) {
  return Block{{Lo1, Lo2, 1, 1, 1, 1, 1}, {Hi1, Hi2, 1, 1, 1, 1, 1}};
}

// A value for each position and block, so that a block written over
// another shows.
std::uint32_t ValueBits(std::int64_t Pos, std::size_t BlockNo) {
  return testutil::Bits(static_cast<float>(Pos) * 0.25f + static_cast<float>(BlockNo) * 4096.0f + 1.0f);
}

// An array "REAL" of sizes D in full storage, one range and one data record
// per block, KREC counting down; Special puts other bits at some positions
// (1-based) of every block that holds them; Edit may change each block's two
// records. A small array "NEXT" follows, so that where the reader stops shows.
struct ArrayFile {
  Dims7 D;
  std::vector<Block> Blocks;
  std::map<std::int64_t, std::uint32_t> Special;
  std::function<void(std::size_t, Bytes&, Bytes&)> Edit;

  std::vector<Bytes> Records() const {
    std::vector<std::int32_t> desc = {7};
    desc.insert(desc.end(), D.begin(), D.end());
    auto krec = static_cast<std::int32_t>(2 * Blocks.size() + 1);
    std::vector<std::int32_t> dims = {krec--, 7};
    dims.insert(dims.end(), D.begin(), D.end());
    std::vector<Bytes> recs = {testutil::Str("REAL"), testutil::DescRec("RL", "FULL", "read ahead", desc),
                               StructRec({LE32s(dims)})};
    for (std::size_t n = 0; n < Blocks.size(); ++n) {
      const Block& b = Blocks[n];
      std::vector<std::int32_t> range = {krec--};
      for (int k = 0; k < 7; ++k) range.push_back(b.Lo[k]), range.push_back(b.Hi[k]);
      Bytes rangeRec = StructRec({LE32s(range)});
      Bytes dataRec = StructRec({LE32(krec--)});
      Dims7 i = b.Lo;
      bool empty = false;
      for (int k = 0; k < 7; ++k) empty = empty || b.Hi[k] < b.Lo[k];
      while (!empty) {
        std::int64_t pos = 0;
        for (int k = 6; k >= 0; --k) pos = pos * D[k] + (i[k] - 1);
        const auto special = Special.find(pos + 1);
        const std::uint32_t v = special != Special.end() ? special->second : ValueBits(pos, n);
        testutil::Append(dataRec, LE32(static_cast<std::int32_t>(v)));
        int k = 0;
        while (k < 7 && i[k] == b.Hi[k]) i[k] = b.Lo[k], ++k;
        if (k == 7) break;
        ++i[k];
      }
      if (Edit) Edit(n, rangeRec, dataRec);
      recs.push_back(std::move(rangeRec));
      recs.push_back(std::move(dataRec));
    }
    recs.push_back(testutil::Str("NEXT"));
    recs.push_back(testutil::DescRec("RL", "FULL", "next", {7, 2, 1, 1, 1, 1, 1, 1}));
    recs.push_back(StructRec({LE32s({3, 7, 2, 1, 1, 1, 1, 1, 1})}));
    recs.push_back(StructRec({LE32s({2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}));
    recs.push_back(StructRec({LE32s({1, 0x3F800000, 0x40000000})}));
    return recs;
  }
  Bytes File(TFileFlavour Fl) const { return testutil::Framed(Fl, Records()); }
};

std::int64_t Count7(const Dims7& D) {
  std::int64_t n = 1;
  for (std::int32_t d : D) n *= d;
  return n;
}

// What a read gave: the failure text, or each header's values (bits) and
// count of replaced values.
struct Outcome {
  bool Ok = false;
  std::string Err;
  std::map<std::string, std::pair<std::vector<std::uint32_t>, std::int64_t>> Arrays;
  bool operator==(const Outcome&) const = default;
};

std::vector<std::uint32_t> AllBits(std::span<const float> v) {
  std::vector<std::uint32_t> out;
  out.reserve(v.size());
  for (float f : v) out.push_back(testutil::Bits(f));
  return out;
}

// ReadHarFile of the file on disk (Image empty) or of its image; Values
// (when given) gets where the values of "REAL" were.
Outcome ReadHar(const std::string& Path, const Bytes& Image, const float** Values = nullptr) {
  THarFile* HF = nullptr;
  bool bad = false;
  Outcome o;
  if (Image.empty()) {
    o.Ok = ReadHarFile(Path, HF, false, false, bad, o.Err);
  } else {
    const std::span<const std::byte> img(reinterpret_cast<const std::byte*>(Image.data()), Image.size());
    o.Ok = ReadHarFile(img, Path, HF, false, false, bad, o.Err);
  }
  if (!o.Ok) return o;
  for (THeadRec* h : HeaderSlots(*HF)) {
    if (h == nullptr) continue;
    const std::int64_t n = Mat7ElmCount(h->HeadMat.Dims);
    const float* d = Mat7Data(h->HeadMat);
    o.Arrays[h->HeadName.str()] = {AllBits({d, static_cast<std::size_t>(d == nullptr ? 0 : n)}),
                                   h->HeadMat.NBadReals};
    if (Values != nullptr && h->HeadName.str() == "REAL") *Values = d;
  }
  std::string err;
  FreeHarData(HF, err);
  return o;
}

enum class Door { ReadFile, FileRead, FileOpen };

// The same through the C++ interface: File::read, or File::open and the
// values asked for afterwards.
Outcome ReadApi(Door How, const std::string& Path, const Bytes& Image) {
  Outcome o;
  try {
    const std::span<const std::byte> img(reinterpret_cast<const std::byte*>(Image.data()), Image.size());
    const File f = !Image.empty()        ? File::read(img)
                   : How == Door::FileOpen ? File::open(Path)
                                           : File::read(Path);
    for (const Header& h : f) o.Arrays[std::string(h.name())] = {AllBits(h.reals()), h.bad_reals()};
    o.Ok = true;
  } catch (const Error& e) {
    o.Err = e.classic();
  }
  return o;
}

class ReadAheadTest : public testutil::LibraryTest<testutil::Modules::None> {
 protected:
  // Reads the file from disk and from memory through How; expects the same
  // outcome and returns it, with the records read ahead on the way.
  Outcome Compare(const Bytes& File, std::int64_t& ReadAhead, Door How = Door::ReadFile) {
    // A fresh file each time: truncating one just written would make the
    // file system write it out first.
    const std::string path = dir.file("a" + std::to_string(files++) + ".har");
    testutil::WriteFileBytes(path, File);
    const std::int64_t before = RecordsReadAhead, runs0 = ValueRunsWalked;
    const Outcome disk = How == Door::ReadFile ? ReadHar(path, {}) : ReadApi(How, path, {});
    ReadAhead = RecordsReadAhead - before;
    const std::int64_t runs1 = ValueRunsWalked;
    const Outcome memory = How == Door::ReadFile ? ReadHar(path, File) : ReadApi(How, path, File);
    EXPECT_EQ(runs1 - runs0, ValueRunsWalked - runs1) << "runs walked";
    EXPECT_EQ(disk.Ok, memory.Ok);
    // Values read later are tagged by the lazy reader from there on.
    const auto upTo = [How](const std::string& t) {
      const std::size_t cut = How == Door::FileOpen ? t.find("[ReadHeaderData:") : std::string::npos;
      return cut == std::string::npos ? t : t.substr(0, t.find(']', cut) + 1);
    };
    EXPECT_EQ(upTo(disk.Err), upTo(memory.Err));
    EXPECT_TRUE(disk.Arrays == memory.Arrays) << "values differ from the reader's";
    return disk;
  }
  testutil::TempDir dir;
  int files = 0;
};

const char* FlavourText(TFileFlavour Fl) { return Fl == FlavourLahey ? "old framing" : "new framing"; }

// The pairs after the first that end a batch, batches growing from
// FirstPairs while they are read whole, each within one call's pieces and
// (but for a first pair that alone exceeds it) the batch's bytes.
std::vector<std::int64_t> BatchEnds(std::int64_t PairBytes, std::int64_t Upto) {
  int limit = 0;
  {
    testutil::TempDir d;
    testutil::WriteFileBytes(d.file("f"), {1});
    TLaheyFile F;
    EXPECT_TRUE(F.OpenRead(d.file("f")));
    limit = F.ScatterLimit();
  }
  const std::int64_t perCall = (limit - 1) / 2;
  const std::int64_t byBytes = std::max<std::int64_t>(1, Ahead::MaxBatchBytes / PairBytes);
  std::vector<std::int64_t> ends;
  for (std::int64_t at = 1, want = Ahead::FirstPairs; at < Upto; want = std::min(2 * want, perCall)) {
    at += std::min({want, perCall, byBytes});
    ends.push_back(at);
  }
  return ends;
}

// ---- the writers' layout ----------------------------------------------------

TEST_F(ReadAheadTest, EveryRecordAfterTheFirstIsReadAheadAcrossBatchBoundaries) {
#ifdef _WIN32
  GTEST_SKIP() << "no scattered reads on Windows";
#endif
  // Records of three values (pieces count), then of 30,000 (bytes count).
  struct Size {
    std::int32_t Rows;
    std::int64_t Upto;
  };
  for (const Size s : {Size{3, 1200}, Size{30000, 20}}) {
    const std::vector<std::int64_t> ends = BatchEnds(4 * s.Rows, s.Upto);
    std::vector<std::int32_t> counts = {1, 2};
    for (std::int64_t e : ends)
      if (e + 1 < s.Upto) counts.insert(counts.end(), {static_cast<std::int32_t>(e - 1), static_cast<std::int32_t>(e),
                                                       static_cast<std::int32_t>(e + 1)});
    for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey}) {
      if (s.Rows > 3 && fl == FlavourLahey) continue;  // the large files once
      for (std::int32_t n : counts) {
        SCOPED_TRACE(std::to_string(n) + " records of " + std::to_string(s.Rows) + ", " + FlavourText(fl));
        ArrayFile a{{s.Rows, n, 1, 1, 1, 1, 1}, {}, {}, {}};
        a.Blocks = WritersBlocks(a.D, 2, 1);
        std::int64_t ahead = 0;
        const Outcome o = Compare(a.File(fl), ahead);
        EXPECT_TRUE(o.Ok) << o.Err;
        EXPECT_EQ(ahead, n - 1);
        EXPECT_EQ(o.Arrays.count("NEXT"), 1u);
      }
    }
  }
}

TEST_F(ReadAheadTest, OtherShapesOfTheWritersLayout) {
#ifdef _WIN32
  GTEST_SKIP() << "no scattered reads on Windows";
#endif
  struct Case {
    const char* What;
    Dims7 D;
    int K;
    std::int32_t W;
  };
  const Case cases[] = {
      {"runs of dimension 1, the last of each shorter", {10, 30, 1, 1, 1, 1, 1}, 1, 4},
      {"two indices of dimension 2 a block, sizes of 1 between", {5, 41, 1, 3, 1, 1, 2}, 2, 2},
      {"dimension 3 split, the ones above stepping", {3, 2, 7, 3, 1, 2, 1}, 3, 3},
      {"along dimension 7", {2, 1, 1, 1, 1, 1, 40}, 7, 3},
  };
  for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + ", " + FlavourText(fl));
      ArrayFile a{c.D, WritersBlocks(c.D, c.K, c.W), {}, {}};
      std::int64_t ahead = 0;
      const Outcome o = Compare(a.File(fl), ahead);
      EXPECT_TRUE(o.Ok) << o.Err;
      // A block that ends a shorter run does not tell the width: the reader
      // takes the next block itself.
      EXPECT_GT(ahead, static_cast<std::int64_t>(a.Blocks.size()) / 2);
    }
}

// ---- other layouts: the reader's values, wherever the prediction fails ----------

TEST_F(ReadAheadTest, ALayoutThatChangesMidwayReadsAsTheReaderReadsIt) {
  const Dims7 D = {4, 60, 1, 1, 1, 1, 1};
  const std::vector<Block> writers = WritersBlocks(D, 2, 1);
  struct Case {
    const char* What;
    std::function<void(std::vector<Block>&)> Change;
    std::function<void(std::size_t, Bytes&, Bytes&)> Edit;
  };
  const Case cases[] = {
      {"a record of another length (a column in halves)",
       [&](std::vector<Block>& b) {
         b[14] = Column(1, 2, 15, 15);
         b.insert(b.begin() + 15, Column(3, 4, 15, 15));
       },
       {}},
      {"two columns in one record", [&](std::vector<Block>& b) { b.erase(b.begin() + 15), b[14] = Column(1, 4, 15, 16); }, {}},
      {"blocks out of order", [&](std::vector<Block>& b) { std::swap(b[14], b[15]); }, {}},
      {"a block skipped, then given last",
       [&](std::vector<Block>& b) {
         const Block skipped = b[14];
         b.erase(b.begin() + 14);
         b.push_back(skipped);
       },
       {}},
      {"a block given early",
       [&](std::vector<Block>& b) {
         const Block early = b[40];
         b.erase(b.begin() + 40);
         b.insert(b.begin() + 14, early);
       },
       {}},
      {"an overlapping block", [&](std::vector<Block>& b) { b.insert(b.begin() + 14, Column(1, 4, 13, 14)); }, {}},
      {"a block written again at the end", [&](std::vector<Block>& b) { b.push_back(b[20]); }, {}},
      {"an empty block between two", [&](std::vector<Block>& b) { b.insert(b.begin() + 14, Column(1, 4, 15, 14)); },
       {}},
      {"a range record with bytes past its head", {},
       [](std::size_t n, Bytes& range, Bytes&) {
         if (n == 14) testutil::Append(range, LE32(7));
       }},
      {"the range record's KREC and the blanks are not looked at", {},
       [](std::size_t n, Bytes& range, Bytes& data) {
         if (n < 20) std::fill(range.begin(), range.begin() + 8, std::uint8_t{0xAB});
         if (n < 20) std::fill(data.begin(), data.begin() + 4, std::uint8_t{0xCD});
       }},
      {"KREC 1 in the middle ends the array (the rest is stepped over)", {},
       [](std::size_t n, Bytes&, Bytes& data) {
         if (n == 14) std::memcpy(data.data() + 4, LE32(1).data(), 4);
       }},
      {"KREC not counting down", {},
       [](std::size_t n, Bytes&, Bytes& data) {
         if (n + 1 < 60) std::memcpy(data.data() + 4, LE32(static_cast<std::int32_t>(1000 + n)).data(), 4);
       }},
  };
  for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + ", " + FlavourText(fl));
      ArrayFile a{D, writers, {}, c.Edit};
      if (c.Change) c.Change(a.Blocks);
      std::int64_t ahead = 0;
      const Outcome o = Compare(a.File(fl), ahead);
      EXPECT_TRUE(o.Ok) << o.Err;
#ifndef _WIN32
      EXPECT_GT(ahead, 0);
#endif
    }
}

// ---- faults inside a batch: the reader's texts -------------------------------------

TEST_F(ReadAheadTest, FaultsInsideABatchGiveTheReadersTexts) {
  const Dims7 D = {4, 60, 1, 1, 1, 1, 1};
  struct Case {
    const char* What;
    std::function<void(std::size_t, Bytes&, Bytes&)> Edit;
    std::function<void(Bytes&, TFileFlavour)> Damage;  // of the file's bytes
  };
  // The offset of record R (0-based) in the framed file.
  auto at = [](const std::vector<Bytes>& recs, std::size_t R, TFileFlavour fl) {
    return testutil::Framed(fl, {recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(R)}).size();
  };
  const ArrayFile writers{D, WritersBlocks(D, 2, 1), {}, {}};
  const std::vector<Bytes> recs = writers.Records();
  const std::size_t range14 = 3 + 2 * 14, data14 = range14 + 1;
  const Case cases[] = {
      {"cut inside the values of a record", {},
       [&](Bytes& f, TFileFlavour fl) { f.resize(at(recs, data14, fl) + 20); }},
      {"cut inside a trailing marker", {},
       [&](Bytes& f, TFileFlavour fl) { f.resize(at(recs, data14 + 1, fl) - 1); }},
      {"cut after a data record", {}, [&](Bytes& f, TFileFlavour fl) { f.resize(at(recs, data14 + 1, fl)); }},
      {"cut inside a range record", {}, [&](Bytes& f, TFileFlavour fl) { f.resize(at(recs, range14, fl) + 9); }},
      {"a data record's trailing marker wrong", {},
       [&](Bytes& f, TFileFlavour fl) { f[at(recs, data14 + 1, fl) - 1] ^= 0x04; }},
      {"a range record's trailing marker wrong", {},
       [&](Bytes& f, TFileFlavour fl) { f[at(recs, data14, fl) - 1] ^= 0x04; }},
      {"a range record's leading marker wrong", {},
       [&](Bytes& f, TFileFlavour fl) { f[at(recs, range14, fl)] ^= 0x08; }},
      {"a data record's leading marker wrong", {},
       [&](Bytes& f, TFileFlavour fl) { f[at(recs, data14, fl)] ^= 0x04; }},
      {"a range outside the sizes",
       [](std::size_t n, Bytes& range, Bytes&) {
         if (n == 14) std::memcpy(range.data() + 16, LE32(61).data(), 4);  // lo of dimension 2
       },
       {}},
      {"a value too many", [](std::size_t n, Bytes&, Bytes& data) {
         if (n == 14) testutil::Append(data, LE32(0));
       },
       {}},
  };
  for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + ", " + FlavourText(fl));
      ArrayFile a = writers;
      a.Edit = c.Edit;
      Bytes file = a.File(fl);
      if (c.Damage) c.Damage(file, fl);
      std::int64_t ahead = 0;
      const Outcome o = Compare(file, ahead);
      EXPECT_FALSE(o.Ok);
      EXPECT_NE(o.Err.find("[GetRLData]"), std::string::npos) << o.Err;
#ifndef _WIN32
      EXPECT_GT(ahead, 0);
#endif
    }
}

TEST_F(ReadAheadTest, InfinitiesAndNaNsInsideABatchAreReplacedAndCounted) {
  const Dims7 D = {5, 40, 1, 1, 1, 1, 1};
  ArrayFile a{D, WritersBlocks(D, 2, 1), {}, {}};
  // Positions in records read ahead, the first value of one, the last of
  // another, and the record where the first batch ends.
  a.Special = {{5 * 3 + 1, 0x7F800000u},   {5 * 9, 0xFF800000u},  {5 * 9 + 1, 0x7FC00000u},
               {5 * 20 + 3, 0xFFFFFFFFu},  {5 * 40, 0x7F800001u}, {5 * 30 + 2, 0x7F7FFFFFu}};
  for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey}) {
    SCOPED_TRACE(FlavourText(fl));
    std::int64_t ahead = 0;
    const Outcome o = Compare(a.File(fl), ahead);
    ASSERT_TRUE(o.Ok) << o.Err;
    EXPECT_EQ(o.Arrays.at("REAL").second, 5);  // the largest finite value stays
    const std::vector<std::uint32_t>& v = o.Arrays.at("REAL").first;
    EXPECT_EQ(v[5 * 30 + 1], 0x7F7FFFFFu);
    for (std::int64_t p : {5 * 3 + 1, 5 * 9, 5 * 9 + 1, 5 * 20 + 3, 5 * 40})
      EXPECT_TRUE(std::isfinite(testutil::FromBits(v[static_cast<std::size_t>(p - 1)]))) << p;
#ifndef _WIN32
    EXPECT_EQ(ahead, 39);
#endif
  }
}

// ---- over memory released a moment ago -------------------------------------------

// A large array's values may be given a block that this process released a
// moment ago, its old bytes still in it (here all ones, a NaN). Whatever the
// order of the blocks, a value never written reads as 0, and the outcome is
// the one over fresh memory, bit for bit and text for text.
TEST_F(ReadAheadTest, ValuesOverReleasedMemoryAreTheReadersOwn) {
  const Dims7 D = {4096, 300, 1, 1, 1, 1, 1};  // 4.7 MiB of values: a mapping of their own
  const std::int64_t bytes = 4 * Count7(D);
  ASSERT_GE(bytes, LargeBlockBytes);
  struct Case {
    const char* What;
    std::function<void(std::vector<Block>&)> Change;
    std::function<void(std::size_t, Bytes&, Bytes&)> Edit;
    std::size_t CutAt = 0;  // the file cut this many bytes from its end
  };
  const Case cases[] = {
      {"the writers' layout", {}, {}},
      {"blocks out of order", [](std::vector<Block>& b) { std::swap(b[14], b[15]); }, {}},
      {"a block never given", [](std::vector<Block>& b) { b.erase(b.begin() + 14); }, {}},
      {"the last blocks never given", [](std::vector<Block>& b) { b.resize(200); }, {}},
      {"a block given early",
       [](std::vector<Block>& b) {
         const Block early = b[240];
         b.erase(b.begin() + 240);
         b.insert(b.begin() + 14, early);
       },
       {}},
      {"half a column", [](std::vector<Block>& b) { b[150] = Column(1, 2048, 151, 151); }, {}},
      {"an overlapping block", [](std::vector<Block>& b) { b.insert(b.begin() + 14, Column(1, 4096, 13, 14)); }, {}},
      {"KREC 1 in the middle ends the array", {},
       [](std::size_t n, Bytes&, Bytes& data) {
         if (n == 100) std::memcpy(data.data() + 4, LE32(1).data(), 4);
       }},
      {"the file cut inside the values", {}, {}, 3 * 4096 * 4 + 10},
  };
  const std::int64_t savedLimit = KeptMemoryLimit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ArrayFile a{D, WritersBlocks(D, 2, 1), {}, c.Edit};
    if (c.Change) c.Change(a.Blocks);
    Bytes file = a.File(FlavourFujitsu);
    if (c.CutAt > 0) file.resize(file.size() - c.CutAt);
    const std::string path = dir.file("r" + std::to_string(files++) + ".har");
    testutil::WriteFileBytes(path, file);
    SetKeptMemoryLimit(0);
    const Outcome fresh = ReadHar(path, {});
    EXPECT_TRUE(fresh.Ok == (c.CutAt == 0)) << fresh.Err;
    if (fresh.Ok) {
      EXPECT_EQ(fresh.Arrays.at("REAL").second, 0);
    }
    SetKeptMemoryLimit(std::int64_t{64} << 20);
    // From disk (read ahead) and from the image (the record reader alone).
    for (const bool image : {false, true}) {
      SCOPED_TRACE(image ? "image" : "disk");
      void* old = nullptr;
      std::string err;
      ASSERT_TRUE(SafeGetMem(old, bytes, err));
      std::memset(old, 0xFF, static_cast<std::size_t>(bytes));
      const void* oldAt = old;
      SafeFreeMem(old, bytes, err);
      ASSERT_GT(KeptMemoryBytes(), 0);
      const float* at = nullptr;
      const Outcome reused = ReadHar(path, image ? file : Bytes{}, &at);
      EXPECT_EQ(reused.Err, fresh.Err);
      EXPECT_TRUE(reused.Arrays == fresh.Arrays) << "values differ from those over fresh memory";
      if (fresh.Ok) {
        EXPECT_EQ(at, oldAt) << "the released block was not reused";
      }
      ReleaseKeptMemory();
    }
  }
  SetKeptMemoryLimit(savedLimit);
}

// ---- the doors of the C++ interface -------------------------------------------------

TEST_F(ReadAheadTest, FileReadAndLazyValuesGiveTheReadersOutcome) {
  const Dims7 D = {6, 50, 1, 1, 1, 1, 1};
  ArrayFile clean{D, WritersBlocks(D, 2, 1), {{6 * 20 + 1, 0x7FC00000u}}, {}};
  ArrayFile outOfOrder = clean;
  std::swap(outOfOrder.Blocks[20], outOfOrder.Blocks[30]);
  ArrayFile wrongLength = clean;
  wrongLength.Edit = [](std::size_t n, Bytes&, Bytes& data) {
    if (n == 25) data.resize(data.size() - 4);
  };
  struct Case {
    const char* What;
    const ArrayFile& A;
    bool Ok;
  };
  const Case cases[] = {{"writers' layout", clean, true},
                        {"blocks out of order", outOfOrder, true},
                        {"a record a value short", wrongLength, false}};
  for (Door how : {Door::FileRead, Door::FileOpen})
    for (TFileFlavour fl : {FlavourFujitsu, FlavourLahey})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.What) + ", " + FlavourText(fl) + (how == Door::FileOpen ? ", open" : ", read"));
        std::int64_t ahead = 0;
        const Outcome o = Compare(c.A.File(fl), ahead, how);
        EXPECT_EQ(o.Ok, c.Ok) << o.Err;
        if (c.Ok) {
          EXPECT_EQ(o.Arrays.at("REAL").second, 1);
        }
#ifndef _WIN32
        EXPECT_GT(ahead, 0);
#endif
      }
}

}  // namespace
