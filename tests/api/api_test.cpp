// The C++ interface: its views against the classic records on every
// interoperability file, read, lazy open and reading from memory against
// ReadHarFile, round trips in both framings and storages, the writer's
// replacement of the target, exact error texts, and reading from threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/har_api.h"
#include "env/env.h"
#include "harfile/readfile.h"
#include "harfile/writefile.h"
#include "recfile/syscalls.h"
#include "support/fixtures.h"
#include "support/testutil.h"
#include "tools/lib/summary.h"

using namespace korvast::har;

namespace {

using testutil::DataFile;
using testutil::TempDir;

class ApiTest : public testutil::LibraryTest<testutil::Modules::All> {};

// Full paths of the .har files directly in the test data directory; subdirectories are not
// entered.
std::vector<std::string> Fixtures() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(HAR_TEST_DATA_DIR))
    if (e.path().extension() == ".har") out.push_back(e.path().string());
  // directory_iterator gives its entries in no specified order. Sorting makes the index of a path
  // the same on every machine and run.
  std::sort(out.begin(), out.end());
  return out;
}

// The classic reading of a file: its summary, or its error text.
struct Classic {
  // HF, Ok and Err have their initial values before this body runs, so ReadHarFile starts from a
  // nil HF and fills it. A failed read does not throw: Ok stays false and Err holds the text,
  // which FaultInDataIsMetWhenTheValuesAreRead compares with the interface's own.
  explicit Classic(const std::string& Path) {
    bool bad = false;
    Ok = ReadHarFile(Path, HF, false, false, bad, Err);
  }
  // The object owns HF and hands it back here after a failed read as well as after a good one.
  // Strings and pointers taken from HF must not be used after the object is gone.
  ~Classic() { FreeHarData(HF, ScratchErrMsg); }
  std::string Summary() const { return HarFileSummary(HF); }
  THarFile* HF = nullptr;
  bool Ok = false;
  std::string Err;
};

// The same HarFileSummary that Classic::Summary calls, applied to the record behind a File, so
// equal texts mean that both readings agree on what the summary covers.
std::string Summary(const File& F) { return HarFileSummary(&F.record()); }

// Runs Call and gives the classic text of the Error it throws. The fixed text "(no error)" stands
// for success, and some tests compare with it to learn whether a call succeeded. Exceptions that
// are not an Error pass through to the test.
std::string ErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const Error& e) {
    return e.classic();
  }
  return "(no error)";
}

std::vector<std::byte> Image(const std::string& Path) {
  const testutil::Bytes b = testutil::ReadFileBytes(Path);
  std::vector<std::byte> out(b.size());
  // An empty vector may give a null data(), which memcpy must not receive even for a count of 0.
  if (!b.empty()) std::memcpy(out.data(), b.data(), b.size());
  return out;
}

// Options with a fixed creation text, so that written bytes can be compared.
WriteOptions Options(std::optional<Framing> F = std::nullopt, Storage S = Storage::automatic) {
  // The texts "P" and "D" are the ones WriteGivesTheClassicBytes passes to WriteHarFile and the
  // round trips look for in the history. Changing them here alone breaks both. With F left empty
  // no framing is asked for.
  WriteOptions o;
  o.framing = F;
  o.storage = S;
  o.program = "P";
  o.date = "D";
  return o;
}

// Compares representations, not values: a NaN equals the same NaN, and -0.0 differs from 0.0,
// where == would say the opposite in both cases. The sizes are compared first, so memcmp stays
// inside both spans, and the test for empty keeps null pointers from it.
bool SameBits(std::span<const float> A, std::span<const float> B) {
  return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(float)) == 0);
}

// The interface's views of H against a classic record C read independently.
void ExpectViewsOf(const Header& H, const THeadRec& C) {
  SCOPED_TRACE(C.HeadName.str());
  // The classic record keeps the name padded with blanks to its full width, while name() gives it
  // without them, so the copy is trimmed before the two are compared.
  std::string name = C.HeadName.str();
  TrimRightStr(name);
  EXPECT_EQ(H.name(), name);
  EXPECT_EQ(H.description(), C.HeadDesc.view());
  EXPECT_EQ(H.type(), C.HeadType.view());
  EXPECT_EQ(H.original_type(), C.OrigType.view());
  EXPECT_EQ(H.storage(), C.Storage.view());
  const std::vector<std::size_t> shape = H.shape();
  // The cases below index dims() by positions in shape, so a difference in length has to end the
  // comparison here. In a helper, ASSERT returns from the helper alone; the calling test goes on
  // with the next header.
  ASSERT_EQ(H.dims().size(), shape.size());
  switch (HeadKind(C.HeadType)) {
    case THeadKind::Strings: {
      ASSERT_EQ(shape, std::vector<std::size_t>{static_cast<std::size_t>(C.NStrings)});
      ASSERT_EQ(H.strings().size(), shape[0]);
      // Classic vectors count from 1 and the view from 0, so element i is compared with position i
      // - 1.
      for (std::int32_t i = 1; i <= C.NStrings; ++i) EXPECT_EQ(H.strings()[i - 1], PStrVecAt(C.HeadStrings, i));
      break;
    }
    case THeadKind::Integers: {
      ASSERT_EQ(shape,
                (std::vector<std::size_t>{static_cast<std::size_t>(C.NRows), static_cast<std::size_t>(C.NCols)}));
      const auto v = H.integers();
      ASSERT_EQ(v.size(), shape[0] * shape[1]);
      // The view is one run of values with the rows varying fastest. In a 2 x 3 matrix, row 2 of
      // column 1 is at 1 + 2 * 0 = 1, and row 1 of column 3 is at 0 + 2 * 2 = 4.
      for (std::int32_t c = 1; c <= C.NCols; ++c)
        for (std::int32_t r = 1; r <= C.NRows; ++r) EXPECT_EQ(v[(r - 1) + shape[0] * (c - 1)], C.HeadIntArr[r][c]);
      break;
    }
    case THeadKind::RealLabelled:
    case THeadKind::RealPlain:
    case THeadKind::RealMatrix:
    case THeadKind::Unknown: {
      // Starting at 1 makes a header without dimensions count as one value, which is what a scalar
      // holds.
      std::size_t product = 1;
      for (std::size_t k = 0; k < shape.size(); ++k) {
        product *= shape[k];
        // The classic record stores its dimensions from the end: the first in OrigDims[7], the
        // second in OrigDims[6]. For a 4 x 3 array, k = 0 compares 4 with OrigDims[7] and k = 1
        // compares 3 with OrigDims[6].
        EXPECT_EQ(static_cast<std::int32_t>(shape[k]), C.OrigDims[7 - k]);
      }
      // The loop above looks just at the dimensions that shape() reports. Comparing the products
      // shows that none which changes the number of elements was left out of it.
      EXPECT_EQ(static_cast<std::int64_t>(product), Mat7ElmCount(C.OrigDims));
      EXPECT_TRUE(SameBits(H.reals(), {Mat7Data(C.HeadMat), static_cast<std::size_t>(Mat7ElmCount(C.HeadMat.Dims))}));
      EXPECT_EQ(H.bad_reals(), C.HeadMat.NBadReals);
      const std::vector<Dim> dims = H.dims();
      for (std::size_t k = 1; k <= dims.size(); ++k) {
        // The element lists lie in the same reversed order as the sizes, here with k counted from
        // 1: the first dimension's list is SetElements[7]. A nil list means a dimension without
        // element names, which the view must show as an empty vector, not as blank names.
        const TPStrVec v = C.SetElements[8 - k];
        if (v == nullptr) {
          EXPECT_TRUE(dims[k - 1].elements.empty());
          continue;
        }
        ASSERT_EQ(dims[k - 1].elements.size(), shape[k - 1]);
        for (std::size_t i = 1; i <= shape[k - 1]; ++i)
          EXPECT_EQ(dims[k - 1].elements[i - 1], PStrVecAt(v, static_cast<std::int32_t>(i)));
      }
      break;
    }
  }
}

// Everything the interface shows of two headers, values bit for bit.
void ExpectSameHeader(const Header& A, const Header& B) {
  // Storage is deliberately not compared, because the round trips write the same values once full
  // and once sparse and expect the headers to be equal all the same.
  SCOPED_TRACE(A.name());
  EXPECT_EQ(A.name(), B.name());
  EXPECT_EQ(A.description(), B.description());
  EXPECT_EQ(A.type(), B.type());
  EXPECT_EQ(A.shape(), B.shape());
  EXPECT_EQ(A.dims(), B.dims());
  // The accessors throw when asked for another type's values, so the type, already compared above,
  // chooses which one may be called. What is neither "1C" nor "2I" is compared as reals.
  if (A.type() == "1C") {
    EXPECT_TRUE(std::ranges::equal(A.strings(), B.strings()));
  } else if (A.type() == "2I") {
    EXPECT_TRUE(std::ranges::equal(A.integers(), B.integers()));
  } else {
    EXPECT_TRUE(SameBits(A.reals(), B.reals()));
  }
}

TEST_F(ApiTest, ReadOpenImageAndClassicAgreeOnEveryFixture) {
  const auto fixtures = Fixtures();
  // With a wrong or empty data directory the loop below would run no checks and the test would
  // pass; this stops it first.
  ASSERT_GE(fixtures.size(), 6u);
  for (const std::string& path : fixtures) {
    SCOPED_TRACE(path);
    Classic classic(path);
    ASSERT_TRUE(classic.Ok) << classic.Err;
    const File read = File::read(path);
    const File opened = File::open(path);
    const std::vector<std::byte> image = Image(path);
    const File fromMemory = File::read(image);
    // Views first: on the opened file they read each header's values.
    ASSERT_EQ(opened.size(), static_cast<std::size_t>(classic.HF->NHeaders));
    // Classic headers count from 1, those of the interface from 0. Each header is checked on the
    // lazily opened file and on the file read whole, against a record that ReadHarFile made in a
    // separate reading.
    for (std::int32_t i = 1; i <= classic.HF->NHeaders; ++i) {
      ExpectViewsOf(opened.headers()[i - 1], *classic.HF->Headers[i]);
      ExpectViewsOf(read.headers()[i - 1], *classic.HF->Headers[i]);
    }
    EXPECT_EQ(Summary(read), classic.Summary());
    EXPECT_EQ(Summary(opened), classic.Summary());
    EXPECT_EQ(Summary(fromMemory), classic.Summary());
    // A flavour other than FlavourLahey is taken to be the Fujitsu framing, so a third flavour
    // would need a case of its own here.
    const Framing framing = classic.HF->Flavour == FlavourLahey ? Framing::old_lahey : Framing::new_fujitsu;
    EXPECT_EQ(read.framing(), framing);
    EXPECT_EQ(opened.framing(), framing);
    EXPECT_EQ(fromMemory.framing(), framing);
  }
}

TEST_F(ApiTest, LabelledViewsLookupAndHistory) {
  // The two files hold the same headers in different framings, and one is read whole while the
  // other is opened lazily. Each expectation below therefore holds for both framings and both ways
  // of reading.
  for (const File& f : {File::read(DataFile("example-fujitsu.har")), File::open(DataFile("example-lahey.har"))}) {
    const Header& cstl = f["cstl"];
    // Lookup ignores the case of the name, and operator[] and find() give the same object, as the
    // equal addresses show. They differ for a missing name: find() gives nullptr, while operator[]
    // throws the text checked in ExactErrorTexts.
    EXPECT_EQ(&cstl, f.find("CSTL"));
    EXPECT_EQ(f.find("NONE"), nullptr);
    EXPECT_EQ(cstl.shape(), (std::vector<std::size_t>{4, 3}));
    EXPECT_EQ(cstl.dims(), (std::vector<Dim>{{"COM", {"FOOD", "MANUF", "SERVICES", "AGRIC"}},
                                             {"REG", {"north", "south", "east"}}}));
    // "MANUF" is element 1 of COM and "east" element 2 of REG, counted from 0. COM has 4 elements
    // and varies fastest, so the value is at 1 + 4 * 2 = 9. The next line reaches the same value
    // by numbers.
    EXPECT_EQ(cstl.at({"MANUF", "east"}), cstl.reals()[1 + 4 * 2]);
    EXPECT_EQ(cstl.at({1, 2}), cstl.reals()[1 + 4 * 2]);
    EXPECT_EQ(f["1MAR"].dims()[3], (Dim{"YEAR", {}}));
    // The first three sizes are 3, 2 and 4, so the nested form gives 2 + 3 * (1 + 2 * (3 + 4 * 1))
    // = 2 + 3 * 15 = 47. The size of the last dimension takes no part in the position.
    EXPECT_EQ(f["1MAR"].at({2, 1, 3, 1}), f["1MAR"].reals()[2 + 3 * (1 + 2 * (3 + 4 * 1))]);
    EXPECT_EQ(f["R2MX"].type(), "RE");
    EXPECT_EQ(f["R2MX"].original_type(), "2R");
    EXPECT_EQ(f["R2MX"].shape(), (std::vector<std::size_t>{3, 2}));
    EXPECT_EQ(f["INTM"].shape(), (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(f["SPRL"].storage(), "SPSE");
    EXPECT_EQ(f["ASEC"].strings()[1], "  Mining (leading blanks kept)");
    std::vector<std::string> names;
    for (const Header& h : f) names.push_back(h.name());
    // Iterating over the file gives its headers in file order and leaves out the XX ones, which
    // are reached through history() alone.
    EXPECT_EQ(names, (std::vector<std::string>{"CSTL", "ASEC", "1MAR", "P018", "INTM", "R2MX", "SPRL"}));
    names.clear();
    for (const Header& h : f.history()) names.push_back(h.name());
    EXPECT_EQ(names, (std::vector<std::string>{"XXCD", "XXCR", "XXHS"}));
    EXPECT_EQ(f.history()[1].strings()[0], "refhar fixture generator");
  }
}

TEST_F(ApiTest, ExactErrorTexts) {
  TempDir dir;
  const std::string missing = dir.file("missing.har");
  const File f = File::read(DataFile("example-fujitsu.har"));
  const std::vector<float> six(6, 1.0f);
  const std::vector<std::byte> image = Image(DataFile("example-fujitsu.har"));
  const char garbage[] = "garbage, not a file of headers";
  // Each routine adds its name in brackets as an error passes outwards, so a text reads from the
  // routine that met the fault to the one called first. This tail is common to faults met while
  // the framing is still being found out.
  const std::string fromImage = " [IsWhichLaheyFile] [OpenLaheyFile] [ReadMoreIntoHarFile] [ReadHarFile]";
  struct Case {
    std::function<void()> Call;
    std::string Expected;
  };
  // The calls are only stored here and run in the loop after the table, so what they capture by
  // reference must still exist there. The two shortened images differ in how far reading gets: 100
  // bytes fail while the framing is being found, whereas an image short of 3 bytes fails in the
  // data of SPRL, the last header. The two sizes given for set S are refused when the header is
  // built, with the names of the writing routines in the text.
  const Case cases[] = {
      // Bad images in memory: "<image>" stands for the file name.
      {[&] { File::read(std::span<const std::byte>{}); }, "Empty file:<image>" + fromImage},
      {[&] { File::read(std::as_bytes(std::span(garbage))); }, "File record too long" + fromImage},
      {[&] { File::read(std::span(image).first(100)); }, "Unexpected end-of-file [FileRead]" + fromImage},
      {[&] { File::read(std::span(image).first(image.size() - 3)); },
       "Unexpected end-of-file [FileRead] [FujiChkRecLen] [GetLaheyRec] [GetRecBuf] [GetRLSparseData] "
       "[ReadHeaderData:SPRL] [ReadMoreIntoHarFile] [ReadHarFile]"},
      {[&] { File::read(missing); },
       "No such file:" + missing + " [IsWhichLaheyFile] [OpenLaheyFile] [ReadMoreIntoHarFile] [ReadHarFile]"},
      {[&] { File::open(missing); }, "No such file:" + missing + " [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]"},
      {[&] { (void)f["NONE"]; }, "Header \"NONE\" not found [File]"},
      {[&] { (void)f["ASEC"].reals(); }, "Header \"ASEC\" is of type \"1C\", not a real array [Header::reals]"},
      {[&] { (void)f["CSTL"].strings(); }, "Header \"CSTL\" is of type \"RE\", not \"1C\" [Header::strings]"},
      {[&] { (void)f["CSTL"].at({4, 0}); }, "Index 4 of dimension 1 outside 0..4-1 in header \"CSTL\" [Header::at]"},
      {[&] { (void)f["CSTL"].at({1}); }, "1 indices for the 2 dimensions of header \"CSTL\" [Header::at]"},
      {[&] { (void)f["CSTL"].at({"FOOD", "west"}); },
       "No element \"west\" in dimension 2 (set REG) of header \"CSTL\" [Header::at]"},
      {[&] { (void)f["1MAR"].at({"agric", "dom", "north", "2020"}); },
       "Dimension 4 of header \"1MAR\" has no element names [Header::at]"},
      {[&] { Header::reals("A-B", "", {6}, six); }, "Header must only contain letters A-Z or digits 0-9 [Header::reals]"},
      {[&] { Header::reals("XXAB", "", {6}, six); },
       "Header names beginning with \"XX\" are reserved for KORVAST internal use [Header::reals]"},
      {[&] { Header::reals("ABCDE", "", {6}, six); }, "Header name \"ABCDE\" longer than 4 characters [Header::reals]"},
      {[&] { Header::reals("ABCD", "", {2, 4}, six); }, "6 values for the 8 elements of 2*4 [Header::reals]"},
      {[&] { Header::reals("ABCD", "", {2, 3}, six, {{"S", {"a"}}, {"T", {}}}); },
       "1 element names for dimension 1 of size 2 [Header::reals]"},
      {[&] { Header::reals("ABCD", "", {2, 3}, six, {{"S", {"a", "b"}}, {"S", {"x", "y", "z"}}}); },
       "Set S has 2 different sizes in same header [WriteOrgREData] [WriteRealStart] [WriteRLData] [WriteHead:ABCD]"},
      {[&] { Header::reals("ABCD", "", {6}, six, {{"SETNAMETOOLONG", {}}}); },
       "Set name \"SETNAMETOOLONG\" longer than 12 characters [Header::reals]"},
      {[&] { Header::integers("ABCD", "", 2, 2, std::vector<std::int32_t>(3)); },
       "3 values for the 4 elements of 2*2 [Header::integers]"},
      {[&] { Header::strings("ABCD", "", std::vector<std::string>{"long"}, 3); },
       "String of 4 characters longer than the length 3 [Header::strings]"},
      {[&] { File().write(dir.path() + "/no/such/dir.har"); },
       "Can't create file: " + dir.path() + "/no/such/dir.har [CreateLaheyFile] [WriteHarFile]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Expected);
}

TEST_F(ApiTest, RoundTripsInBothFramingsAndStorages) {
  TempDir dir;
  for (const std::string& path : Fixtures()) {
    const File original = File::read(path);
    for (const Framing framing : {Framing::old_lahey, Framing::new_fujitsu})
      for (const Storage storage : {Storage::full, Storage::sparse}) {
        SCOPED_TRACE(path + " " + std::string(to_string(framing)) + (storage == Storage::full ? " full" : " sparse"));
        const std::string out = dir.file("out.har");
        // The same out.har is replaced for each of the four combinations. Each is read back whole
        // before the next one is written.
        original.write(out, Options(framing, storage));
        const File back = File::read(out);
        EXPECT_EQ(back.framing(), framing);
        ASSERT_EQ(back.size(), original.size());
        for (std::size_t i = 0; i < original.size(); ++i) {
          const Header& a = original.headers()[i];
          const Header& b = back.headers()[i];
          ExpectSameHeader(a, b);
          // The storage asked for applies to real arrays, so headers of strings and integers are
          // left out of this check.
          if (a.type() == "RE") {
            EXPECT_EQ(b.storage(), storage == Storage::full ? "FULL" : "SPSE");
          }
        }
        // The writer makes the first two history entries anew from the options, the date after "at
        // " and then the program. The third is carried over from the file that was read, which the
        // last check of this block shows.
        EXPECT_EQ(back.history()[0].strings()[0], "at D");
        EXPECT_EQ(back.history()[1].strings()[0], "P");
        ASSERT_EQ(back.history().size(), 3u);
        EXPECT_TRUE(std::ranges::equal(back.history()[2].strings(), original.history()[2].strings()));
      }
  }
}

// File::write, the classic WriteHarFile and the Writer give the same bytes.
TEST_F(ApiTest, WriteGivesTheClassicBytes) {
  TempDir dir;
  for (const std::string& path : Fixtures()) {
    SCOPED_TRACE(path);
    File::read(path).write(dir.file("api.har"), Options());
    // The classic writer gets a record from a reading of its own, not the one behind the File, so
    // a fault in the interface's record cannot show in both outputs and go unnoticed.
    Classic classic(path);
    std::string err;
    ASSERT_TRUE(WriteHarFile(dir.file("classic.har"), "P", "D", classic.HF, err)) << err;
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("api.har")), testutil::ReadFileBytes(dir.file("classic.har")));
  }
  File built;
  built.add(Header::strings("NAME", "Names", std::vector<std::string>{"one", "two"}));
  built.add(Header::integers("INTS", "Integers", 2, 3, std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  built.add(Header::reals("VALS", "Values", {2, 2}, std::vector<float>{1, 2, 3, 4}, {{"A", {"a1", "a2"}}, {"B", {}}}));
  built.write(dir.file("file.har"), Options());
  {
    // The Writer receives the headers one at a time where File::write has them all at hand, and
    // the bytes must still agree. The block ends the Writer before its file is compared.
    Writer w(dir.file("writer.har"), Options());
    for (const Header& h : built) w.add(h);
    w.commit();
  }
  EXPECT_EQ(testutil::ReadFileBytes(dir.file("writer.har")), testutil::ReadFileBytes(dir.file("file.har")));
}
// Without a date of its own, a file takes the time of SOURCE_DATE_EPOCH when
// that is a whole number of seconds in range, else the time now.
TEST_F(ApiTest, CreationTimeFromSourceDateEpoch) {
  TempDir dir;
  const auto written = [&](const char* epoch) {
    // The variable is set for the length of this call, and a null epoch leaves it unset. The
    // options below carry no date, since one of their own would be used instead of the variable.
    testutil::ScopedEnv env("SOURCE_DATE_EPOCH", epoch);
    File f;
    f.add(Header::reals("VALS", "Values", {1}, std::vector<float>{1}));
    WriteOptions o;
    // Nothing here depends on the file being on disk, so the many small writes do without the
    // syncs.
    o.durable = false;
    f.write(dir.file("dated.har"), o);
    return File::read(dir.file("dated.har")).history()[0].strings()[0];
  };
  // tm_year counts from 1900.
  const auto year_now = [] { return std::to_string(1900 + UtcTimeOf(std::time(nullptr)).tm_year); };
  // In zones far from UTC (given as rules, which need no time zone files),
  // so that local time labelled "UTC" shows even on a machine run in UTC.
  for (const char* zone : {"UTC0", "<+14>-14", "<+0545>-5:45", "<-11>11"}) {
    SCOPED_TRACE(zone);
    // The sign in a TZ rule is the reverse of the usual one: "<+14>-14" is 14 hours ahead of UTC
    // and "<-11>11" is 11 hours behind. The part in angle brackets is just the zone's name.
    testutil::ScopedEnv tz("TZ", zone);
    // localtime_r need not look at TZ by itself, so the change has to be made known with tzset.
    tzset();
    if (std::string(zone) != "UTC0") {
      // Noon UTC of the first day is 02:00, 17:45 and 01:00 in the three other zones. None of
      // these is 12 * 60 minutes, so a zone that was ignored is found here and does not let the
      // checks below pass without meaning.
      const std::time_t noon = 12 * 3600;
      std::tm local{};
      ASSERT_NE(localtime_r(&noon, &local), nullptr);
      ASSERT_NE(local.tm_hour * 60 + local.tm_min, 12 * 60) << "the zone is not in effect";
    }
    // The first and last cases are the two ends of the accepted range. One second more than
    // 32535215999 is among the refused values further down.
    for (const auto& [epoch, expected] : {std::pair{"0", "1970-01-01 00:00:00 UTC"},
                                          std::pair{"1700000000", "2023-11-14 22:13:20 UTC"},
                                          std::pair{"32535215999", "3000-12-31 23:59:59 UTC"}}) {
      SCOPED_TRACE(epoch);
      EXPECT_EQ(written(epoch), std::string("at ") + expected);
    }
  }
  tzset();  // the zone of the environment again
  // Signed, partly numeric, out of range, empty or unset: the time now.
  const char* const now_cases[] = {"-1", "12x", "+5", "32535216000", "99999999999999999999", "", nullptr};
  for (const char* epoch : now_cases) {
    SCOPED_TRACE(epoch ? epoch : "(unset)");
    // The three initialisers run in this order, so the year is taken on both sides of the write. A
    // write that crosses midnight on New Year's Eve matches one of the two. Just the year is
    // compared, because the seconds differ from run to run.
    const std::string before = year_now(), text = written(epoch), after = year_now();
    EXPECT_TRUE(text.starts_with("at " + before + "-") || text.starts_with("at " + after + "-")) << text;
  }
}


TEST_F(ApiTest, BuiltHeadersReadBackWithTheirLabels) {
  TempDir dir;
  const std::vector<float> values{1, 2, 3, 4, 5, 6};  // 2 x 3, first dimension fastest
  const std::vector<std::int32_t> ints{1, 2, 3, 4, 5, 6};
  // An empty line in the middle and leading blanks must both come back unchanged.
  const std::vector<std::string> lines{"first", "", "  third"};
  {
    Writer w(dir.file("built.har"), Options(Framing::old_lahey));
    // The name is given in lower case and looked up as VALS below.
    w.add(Header::reals("vals", "Some values", {2, 3}, values, {{"COM", {"c1", "c2"}}, {"REG", {"r1", "r2", "r3"}}}));
    w.add(Header::integers("INTS", "", 2, 3, ints));
    w.add(Header::strings("TEXT", "Lines", lines, 10));
    // An empty shape means one value, not none, so exactly one float has to be given.
    w.add(Header::reals("SCAL", "One value", {}, std::vector<float>{7}));
    EXPECT_EQ(w.size(), 4u);
    w.commit();
  }
  const File f = File::open(dir.file("built.har"));
  EXPECT_EQ(f.framing(), Framing::old_lahey);
  const Header& v = f["VALS"];
  EXPECT_EQ(v.description(), "Some values");
  EXPECT_EQ(v.dims(), (std::vector<Dim>{{"COM", {"c1", "c2"}}, {"REG", {"r1", "r2", "r3"}}}));
  // With 2 elements in COM, "c2" and "r3" lead to 1 + 2 * 2 = 5, where the value is 6; "c1" and
  // "r2" lead to 0 + 2 * 1 = 2, where it is 3.
  EXPECT_EQ(v.at({"c2", "r3"}), 6.0f);
  EXPECT_EQ(v.at({"c1", "r2"}), 3.0f);
  EXPECT_TRUE(std::ranges::equal(f["INTS"].integers(), ints));
  EXPECT_EQ(f["INTS"].record().HeadIntArr[2][1], 2);  // row 2, column 1: the second value
  EXPECT_EQ(f["INTS"].record().HeadIntArr[1][3], 5);
  EXPECT_TRUE(std::ranges::equal(f["TEXT"].strings(), lines));
  // The record keeps the length asked for, not that of the longest line, which has 7 characters.
  EXPECT_EQ(f["TEXT"].record().LenString, 10);
  EXPECT_EQ(f["SCAL"].shape(), std::vector<std::size_t>{});
  // at() takes names or numbers, and a bare {} would fit both, so the type of the empty list is
  // written out.
  EXPECT_EQ(f["SCAL"].at(std::initializer_list<std::size_t>{}), 7.0f);
}

// A file of two large real arrays and a small one, 4 MB each.
void WriteLargeFile(const std::string& Path, std::vector<float>& Big) {
  // 1 << 20 floats of 4 bytes are the 4 MB of each array. Big is left filled for the caller, who
  // compares what is read back with it.
  Big.resize(1 << 20);
  // The values run from 0 to 499.5 in steps of 0.5, which floats hold exactly, and then begin
  // again. Few of them are zero.
  for (std::size_t i = 0; i < Big.size(); ++i) Big[i] = static_cast<float>(i % 1000) * 0.5f;
  Writer w(Path);
  w.add(Header::reals("BIG1", "first", {1024, 1024}, Big));
  w.add(Header::strings("MIDL", "between", std::vector<std::string>{"x"}));
  w.add(Header::reals("BIG2", "second", {1024, 1024}, Big));
  w.commit();
}

TEST_F(ApiTest, OpenReadsOnlyTheIndexUntilValuesAreAsked) {
  TempDir dir;
  std::vector<float> big;
  WriteLargeFile(dir.file("large.har"), big);
  // The tests of lazy reading measure through this counter, as a difference from a starting value,
  // so what was allocated earlier does not matter. The File has to stay alive until the last
  // measurement.
  const std::int64_t before = BytesAllocated;
  const File f = File::open(dir.file("large.har"));
  const Header& b2 = f["BIG2"];
  EXPECT_EQ(b2.shape(), (std::vector<std::size_t>{1024, 1024}));
  EXPECT_EQ(b2.dims().size(), 2u);
  // One array alone takes 4 MiB, so an index below 1 MiB cannot hold the values of either.
  const std::int64_t index = BytesAllocated - before;
  EXPECT_LT(index, std::int64_t{1} << 20) << "the index holds values";
  EXPECT_TRUE(SameBits(b2.reals(), big));
  const std::int64_t one = BytesAllocated - before;
  // Between 4 and 8 MiB more means that the array asked for is now held and the other, of equal
  // size, is not.
  EXPECT_GE(one - index, std::int64_t{4} << 20);
  EXPECT_LT(one - index, std::int64_t{8} << 20) << "more than the one header was read";
  EXPECT_EQ(b2.reals().data(), b2.reals().data());  // read once, then the same block
  // Asking again allocated nothing further, which the equal addresses above could not show by
  // themselves.
  EXPECT_EQ(BytesAllocated - before, one);
}

// A lazily opened file reads a few bytes where each header starts, then
// more as its records need them: headers whose labels run far past that
// (set elements of 1 KiB, 8 KiB and 100 KiB after a large array) are opened
// as they are read.
TEST_F(ApiTest, OpenedHeadersWithLongLabelsAreTheHeadersRead) {
  TempDir dir;
  std::vector<float> big;
  WriteLargeFile(dir.file("labels.har"), big);  // then rewritten with labelled headers after BIG2
  // Read whole, not opened: the Writer below replaces the very file these headers come from.
  const File large = File::read(dir.file("labels.har"));
  {
    Writer w(dir.file("labels.har"));
    for (const Header& h : large) w.add(h);
    for (const std::size_t n : {90, 700, 8500}) {
      std::vector<std::string> elements;
      // Counting from 100000 gives distinct names of 7 characters, from E100000 on.
      for (std::size_t i = 0; i < n; ++i) elements.push_back("E" + std::to_string(100000 + i));
      std::vector<float> v(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) + 0.25f;
      // A header name has at most 4 characters, so 8500 is reduced to 500. The names are L90, L700
      // and L500, which must stay different from each other.
      w.add(Header::reals("L" + std::to_string(n % 1000), "labelled", {n}, v, {{"SET", elements}}));
    }
    w.commit();
  }
  const File read = File::read(dir.file("labels.har"));
  const File opened = File::open(dir.file("labels.har"));
  ASSERT_EQ(opened.size(), read.size());
  for (const Header& h : read) {
    SCOPED_TRACE(h.name());
    const Header& o = opened[h.name()];
    // The labels are compared before any values are asked for, so they come from what opening the
    // file has read.
    EXPECT_EQ(o.dims(), h.dims());
    if (h.kind() == Kind::Reals) {
      EXPECT_TRUE(SameBits(o.reals(), h.reals()));
    } else {
      EXPECT_TRUE(std::ranges::equal(o.strings(), h.strings()));
    }
  }
}

// The values of a File destroyed are kept for the next read of their size:
// read again, wholly or lazily, they come in the same memory, with the
// values of the new file; a limit of 0 keeps nothing.
TEST_F(ApiTest, ValuesReleasedAreReusedByTheNextRead) {
  TempDir dir;
  std::vector<float> big;
  WriteLargeFile(dir.file("large.har"), big);
  // The reversed values differ from the old ones, beginning with 287.5 where the old array has 0.
  // Memory that is reused but not filled again would therefore fail the comparison.
  std::vector<float> other(big.rbegin(), big.rend());
  {
    Writer w(dir.file("other.har"));
    w.add(Header::reals("BIG1", "reversed", {1024, 1024}, other));
    w.commit();
  }
  // The limit is shared by the whole program, so it is saved here and put back at the end for the
  // tests that follow.
  const std::size_t saved = kept_memory_limit();
  // What earlier tests left behind is given up first; otherwise the check for 0 inside the block
  // could fail.
  release_kept_memory();
  set_kept_memory_limit(std::size_t{64} << 20);
  // These addresses outlive the File they came from. They serve for comparison alone and must not
  // be read through.
  const float* blocks[2] = {};
  {
    const File f = File::read(dir.file("large.har"));
    blocks[0] = f["BIG1"].reals().data();
    blocks[1] = f["BIG2"].reals().data();
    EXPECT_EQ(kept_memory(), 0u);
  }
  EXPECT_GE(kept_memory(), std::size_t{8} << 20);  // both arrays
  for (const bool lazily : {false, true}) {
    SCOPED_TRACE(lazily ? "open" : "read");
    const File f = lazily ? File::open(dir.file("other.har")) : File::read(dir.file("other.har"));
    const std::span<const float> v = f["BIG1"].reals();
    EXPECT_TRUE(SameBits(v, other));
    // Both kept blocks have the right size, and which of them is handed out is not fixed. The
    // other stays kept, which is the 4 MiB checked next. At the end of each round the block goes
    // back, ready for the second way of reading.
    EXPECT_TRUE(v.data() == blocks[0] || v.data() == blocks[1]);
    EXPECT_GE(kept_memory(), std::size_t{4} << 20);
  }
  // Lowering the limit also drops what is kept already, not just what would be released later.
  set_kept_memory_limit(0);
  EXPECT_EQ(kept_memory(), 0u);
  EXPECT_TRUE(SameBits(File::read(dir.file("other.har"))["BIG1"].reals(), other));
  EXPECT_EQ(kept_memory(), 0u);
  set_kept_memory_limit(saved);
}

// reals_into: the doubles (or floats) of reals(), whether the values are held or read
// from the file straight into the caller's memory (lazily opened, not yet
// read: no array of floats is made), with the same errors; every fixture,
// then files of one full or one sparse array with a byte changed.
std::vector<double> Widened(std::span<const float> V) { return {V.begin(), V.end()}; }
bool SameDoubles(const std::vector<double>& A, const std::vector<double>& B) {
  return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(double)) == 0);
}

TEST_F(ApiTest, RealsIntoWidensTheValuesReadOrHeld) {
  for (const std::string& path : Fixtures()) {
    SCOPED_TRACE(path);
    const File read = File::read(path);
    const File opened = File::open(path);
    for (std::size_t i = 0; i < read.size(); ++i) {
      const Header& held = read.headers()[i];
      if (!held.is_real()) {
        // The span has the header's own size, so the error comes from the type and not from the
        // length.
        std::vector<double> none(held.size());
        EXPECT_THROW(held.reals_into(none), Error);
        continue;
      }
      // Filled with -1 beforehand, so that a position the call leaves out does not pass for a
      // zero.
      std::vector<double> fromFile(held.size(), -1.0), fromHeld(held.size(), -1.0);
      // reals() is not called on the opened file in this loop, so this call and the one for floats
      // below take the values from the file and not from an array already held.
      opened.headers()[i].reals_into(fromFile);
      held.reals_into(fromHeld);
      EXPECT_TRUE(SameDoubles(fromFile, Widened(held.reals()))) << held.name();
      EXPECT_TRUE(SameDoubles(fromHeld, Widened(held.reals()))) << held.name();
      // The floats themselves, read from the file (full or sparse) the same way.
      std::vector<float> floats(held.size(), -1.0f);
      opened.headers()[i].reals_into(std::span<float>(floats));
      EXPECT_TRUE(SameBits(held.reals(), floats)) << held.name();
      // A span longer than the header is refused too: the size must be equal, not just sufficient.
      std::vector<double> wrong(held.size() + 1);
      EXPECT_THROW(opened.headers()[i].reals_into(wrong), Error);
    }
  }

  TempDir dir;
  std::vector<float> big;
  WriteLargeFile(dir.file("large.har"), big);
  const File f = File::open(dir.file("large.har"));
  std::vector<double> out(big.size());
  // The caller's vector exists before this measurement, so what is counted is what reals_into
  // itself needs. Holding the floats on the way would add 4 MiB.
  const std::int64_t before = BytesAllocated;
  f["BIG2"].reals_into(out);
  EXPECT_LT(BytesAllocated - before, std::int64_t{1} << 20) << "the floats were held";
  EXPECT_TRUE(SameDoubles(out, Widened(big)));

  // A byte changed anywhere in a small file (the index still read): the same
  // values or the same error as reals().
  std::vector<float> values(600);
  // 86 of the 600 values are not zero, at 0, 7, 14 and so on up to 595.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 7 == 0 ? static_cast<float>(i) - 0.25f : 0.0f;
  const std::string full = dir.file("full.har");
  {
    WriteOptions sparse;
    sparse.storage = Storage::sparse;
    Writer w(full);
    w.add(Header::reals("FULL", "", {20, 30}, values));
    w.commit();
    File::read(full).write(dir.file("sparse.har"), sparse);
  }
  for (const std::string& source : {full, dir.file("sparse.har")}) {
    const testutil::Bytes bytes = testutil::ReadFileBytes(source);
    int faults = 0, whole = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
      const std::string cut = dir.file("cut.har");
      testutil::Bytes changed = bytes;
      // Flipping bits with a mask that is not zero changes the byte whatever its value was.
      changed[at] ^= 0x41;
      testutil::WriteFileBytes(cut, changed);
      // A change that stops the file from opening or alters the header's name leaves nothing to
      // compare, so it is passed over.
      if (ErrorOf([&] { (void)File::open(cut); }) != "(no error)" || File::open(cut).find("FULL") == nullptr) continue;
      SCOPED_TRACE(at);
      // Two separate openings, because reals() keeps what it reads: with one File, the second call
      // could be answered from memory and not from the damaged file.
      const File a = File::open(cut), b = File::open(cut);
      // The size is taken from the changed file, since the altered byte may be one of the
      // dimensions.
      std::vector<double> got(a["FULL"].size(), -1.0);
      const std::string gotErr = ErrorOf([&] { a["FULL"].reals_into(got); });
      const std::string wantErr = ErrorOf([&] { (void)b["FULL"].reals(); });
      EXPECT_EQ(gotErr, wantErr);
      if (wantErr == "(no error)") {
        EXPECT_TRUE(SameDoubles(got, Widened(b["FULL"].reals())));
        ++whole;
      } else {
        ++faults;
      }
    }
    // Both outcomes must have occurred. If each change had been passed over, or all had ended
    // alike, the comparisons in the loop would show little.
    EXPECT_GT(faults, 0);
    EXPECT_GT(whole, 0);
  }
}

// reals_pieces: pieces that each start where the last ended (or at 0 again,
// superseding them) and put together give reals(), for every fixture, read
// or opened lazily; a large full array comes in pieces without being held.
std::vector<float> FromPieces(const Header& h, int& pieces) {
  std::vector<float> got;
  pieces = 0;
  h.reals_pieces([&](std::size_t first, std::span<const float> values) {
    EXPECT_TRUE(first == got.size() || first == 0) << first;
    // Cutting to first drops what the new piece supersedes. When the piece follows on, first
    // equals the size and nothing is lost; when it starts at 0 again, all that was gathered before
    // goes.
    got.resize(first);
    got.insert(got.end(), values.begin(), values.end());
    ++pieces;
  });
  return got;
}

TEST_F(ApiTest, RealsPiecesGiveTheValuesInOrder) {
  for (const std::string& path : Fixtures()) {
    SCOPED_TRACE(path);
    const File read = File::read(path), opened = File::open(path);
    for (std::size_t i = 0; i < read.size(); ++i) {
      const Header& held = read.headers()[i];
      int pieces = 0;
      if (!held.is_real()) {
        EXPECT_THROW(FromPieces(held, pieces), Error);
      } else {
        EXPECT_TRUE(SameBits(held.reals(), FromPieces(opened.headers()[i], pieces))) << held.name();
        EXPECT_TRUE(SameBits(held.reals(), FromPieces(held, pieces))) << held.name();
        // FromPieces sets the count to 0 at its start, so this is the count of the call just
        // above, on the header held in memory. The number for the opened file is left open, as it
        // depends on how the values are stored.
        EXPECT_EQ(pieces, held.size() == 0 ? 0 : 1) << held.name();  // held: whole
      }
    }
  }
  TempDir dir;
  std::vector<float> big;
  WriteLargeFile(dir.file("large.har"), big);
  const File f = File::open(dir.file("large.har"));
  int pieces = 0;
  const std::int64_t before = BytesAllocated;
  std::int64_t most = 0;
  std::vector<float> got;
  f["BIG2"].reals_pieces([&](std::size_t first, std::span<const float> values) {
    // Measured inside the callback, since memory used during the call and freed before it returns
    // would not show afterwards.
    most = std::max(most, BytesAllocated - before);
    EXPECT_EQ(first, got.size());
    got.insert(got.end(), values.begin(), values.end());
    ++pieces;
  });
  EXPECT_GT(pieces, 1);
  EXPECT_LT(most, std::int64_t{1} << 20) << "the floats were held";
  EXPECT_TRUE(SameBits(big, got));
}

// A fault in a header's data records: ReadHarFile refuses the file; the
// lazily opened file refuses that header alone, with the same text from
// the routine that met it, each time it is asked.
TEST_F(ApiTest, FaultInDataIsMetWhenTheValuesAreRead) {
  TempDir dir;
  const std::string path = dir.file("bad.har");
  {
    Writer w(path);
    w.add(Header::strings("TEXT", "", std::vector<std::string>{"x"}));
    w.add(Header::integers("INTS", "", 2, 2, std::vector<std::int32_t>{1, 2, 3, 4}));
    w.commit();
  }
  testutil::Bytes bytes = testutil::ReadFileBytes(path);
  // The last record: length, lead, head [KREC, NRows, NCols, FirstRow, ...],
  // four values, length. FirstRow becomes 0.
  const std::size_t firstRow = bytes.size() - 4 - 16 - 28 + 12;
  // Makes sure that the offset still meets FirstRow, whose low byte is 1. If the layout of the
  // record changes, the test stops here and does not damage some other byte.
  ASSERT_EQ(bytes[firstRow], 1);
  bytes[firstRow] = 0;
  testutil::WriteFileBytes(path, bytes);

  Classic classic(path);
  ASSERT_FALSE(classic.Ok);
  // The two rows now seem to run from 0 to 2, which is outside a matrix counted from 1. This part
  // of the text is common to both ways of reading; just the routines further out differ.
  const std::string inner = "Rectangle rows 0..2, columns 1..2 outside matrix 2*2 [Get2IData] [ReadHeaderData:INTS]";
  EXPECT_EQ(classic.Err, inner + " [ReadMoreIntoHarFile] [ReadHarFile]");
  EXPECT_EQ(ErrorOf([&] { File::read(path); }), classic.Err);
  const File f = File::open(path);
  EXPECT_EQ(f["TEXT"].strings()[0], "x");
  // Asked twice, because a failed read must not leave the header looking as if its values were
  // held, nor change the text.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(ErrorOf([&] { (void)f["INTS"].integers(); }), inner + " [ReadIndexedHeaderData]");
}

TEST_F(ApiTest, WriterReplacesTheTargetOnlyAtCommit) {
  TempDir dir;
  const std::string target = dir.file("target.har");
  testutil::WriteFileBytes(target, testutil::Bytes{1, 2, 3});
  const Header h = Header::strings("TEXT", "", std::vector<std::string>{"x"});
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    return names;
  };
  {
    Writer w(target);
    w.add(h);
    // The listing shows the target and one more entry while the Writer is open. Its destructor,
    // run without commit(), removes that entry and leaves the three old bytes in the target.
    EXPECT_EQ(entries().size(), 2u) << "the temporary is beside the target";
  }
  EXPECT_EQ(testutil::ReadFileBytes(target), (testutil::Bytes{1, 2, 3}));
  EXPECT_EQ(entries(), std::vector<std::string>{"target.har"});

  Writer w(target);
  w.add(h);
  // A refused header does not end the writer: the next add and the commit succeed, and the file
  // then has 2 headers, not 3.
  EXPECT_EQ(ErrorOf([&] { w.add(h); }), "Header \"TEXT\" appears twice, at positions 1 and 2 [Writer::add]");
  w.add(Header::integers("INTS", "", 1, 1, std::vector<std::int32_t>{9}));
  // The unfinished file goes along with the move, so moved commits the headers that were added
  // through w.
  Writer moved = std::move(w);
  moved.commit();
  EXPECT_EQ(ErrorOf([&] { moved.add(h); }), "The file is committed already [Writer::add]");
  EXPECT_EQ(entries(), std::vector<std::string>{"target.har"});
  const File f = File::read(target);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f["INTS"].integers()[0], 9);
}

// A real array whose values come piece by piece gives the bytes of the same
// array added whole, in either framing and every storage, dense or mostly
// zero: records that a piece cuts, pieces grouped, an empty array, a single
// value, seven dimensions, labels.
TEST_F(ApiTest, WriterAddRealsGivesTheBytesOfTheWholeArray) {
  TempDir dir;
  const struct {
    // piece is the number of values asked for in one call of fill; the last call may ask for
    // fewer.
    std::vector<std::size_t> shape;
    std::size_t piece;
    bool labelled;
  } cases[] = {
      {{}, 1, false},
      {{0}, 1, false},
      {{3, 0}, 2, true},
      {{3, 2}, 4, true},                // one record, pieces grouped
      {{300000}, 100003, false},        // records of 7000 cut by the groups
      {{2, 3, 50000}, 70001, true},     // blocks of 1166 x 6 and a shorter last one
      {{2, 2, 2, 2, 2, 2, 2}, 3, false},
      {{7001, 40}, 7001, false},        // records of 7000 and 1 along each run
  };
  for (const auto& c : cases)
    for (const Framing framing : {Framing::new_fujitsu, Framing::old_lahey})
      for (const Storage storage : {Storage::full, Storage::sparse, Storage::automatic})
        for (const bool mostly_zero : {false, true}) {
          // An empty shape gives 1 value, and a dimension of 0 gives none.
          std::size_t n = 1;
          for (const std::size_t k : c.shape) n *= k;
          SCOPED_TRACE(std::to_string(n) + " values, pieces of " + std::to_string(c.piece) + ", storage " +
                       std::to_string(static_cast<int>(storage)) + (mostly_zero ? ", mostly zero" : ""));
          std::vector<float> values(n);
          // Mostly zero keeps the values where i % 11 is 5, about one in eleven. The dense form
          // has zeros just where i % 7 is 3. Position 5 holds 5 * 0.25 - 9 = -7.75 in both.
          for (std::size_t i = 0; i < n; ++i)
            values[i] = (mostly_zero ? i % 11 != 5 : i % 7 == 3) ? 0.0f : static_cast<float>(i) * 0.25f - 9.0f;
          if (mostly_zero && n > 2) values[1] = -0.0f;  // not an entry
          std::vector<Dim> dims;
          if (c.labelled)
            for (std::size_t k = 0; k < c.shape.size(); ++k) {
              // Each dimension gets a set name of its own, because one set with two sizes is
              // refused. Dimensions of 10 or more have no element names, so labelled and
              // unlabelled ones occur in the same header.
              Dim d{"S" + std::to_string(k), {}};
              if (c.shape[k] < 10)
                for (std::size_t e = 0; e < c.shape[k]; ++e) d.elements.push_back("e" + std::to_string(e));
              dims.push_back(d);
            }
          {
            Writer w(dir.file("whole.har"), Options(framing));
            w.add(Header::reals("VALS", "Values", c.shape, values, dims), storage);
            w.commit();
          }
          // Counts the values that fill has delivered over all its passes: one pass of n for full
          // storage and two for sparse, where the entries are counted before they are written.
          std::size_t next = 0;
          {
            Writer w(dir.file("pieces.har"), Options(framing));
            const auto fill = [&](std::size_t first, std::span<float> out) {
              // A second pass starts at 0 again: next is then n, and n % n is 0. The max keeps the
              // remainder from dividing by zero for an empty array.
              EXPECT_EQ(first, next % std::max<std::size_t>(n, 1));  // counted first, unless full
              // 300000 values in pieces of 100003 come as 100003, 100003 and 99994.
              EXPECT_EQ(out.size(), std::min(c.piece, n - first));
              std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
              next += out.size();
            };
            w.add_reals("VALS", "Values", c.shape, dims, c.piece, fill, storage);
            w.commit();
          }
          // Counted first where the storage depends on the values.
          if (storage != Storage::automatic) EXPECT_EQ(next, storage == Storage::full ? n : 2 * n);
          else EXPECT_TRUE(next == n || next == 2 * n) << next;
          EXPECT_TRUE(testutil::ReadFileBytes(dir.file("pieces.har")) ==
                      testutil::ReadFileBytes(dir.file("whole.har")));
        }
}

// What Header::reals refuses is refused before any value is asked for, and
// the writer goes on; a bad value or a failing fill comes after part of the
// header is written, and ends the writer with the target as it was.
TEST_F(ApiTest, WriterAddRealsRefusals) {
  TempDir dir;
  const std::string target = dir.file("target.har");
  testutil::WriteFileBytes(target, testutil::Bytes{1, 2, 3});
  int calls = 0;
  const auto ones = [&](std::size_t, std::span<float> out) {
    ++calls;
    std::fill(out.begin(), out.end(), 1.0f);
  };
  {
    Writer w(target, Options());
    // The expected text is taken from Header::reals itself, so the two ways of adding an array
    // cannot drift apart unnoticed.
    EXPECT_EQ(ErrorOf([&] { w.add_reals("TOOLONG", "", {2}, {}, 1, ones); }),
              ErrorOf([&] { (void)Header::reals("TOOLONG", "", {2}, std::vector<float>{1, 1}); }));
    EXPECT_EQ(ErrorOf([&] { w.add_reals("V", "", {2}, {{"R", {"a"}}}, 1, ones); }),
              "1 element names for dimension 1 of size 2 [Header::reals]");
    EXPECT_EQ(ErrorOf([&] { w.add_reals("V", "", {2}, {}, 0, ones); }), "Pieces of 0 values [Writer::add_reals]");
    // The three refusals above came before fill was called, and the header added next shows that
    // the writer still works after them.
    EXPECT_EQ(calls, 0);
    w.add_reals("V", "", {2}, {}, 1, ones);
    // Names are compared without regard to case, and the text shows the name as stored, padded to
    // 4 characters.
    EXPECT_EQ(ErrorOf([&] { w.add_reals("v", "", {2}, {}, 1, ones); }),
              "Header \"V   \" appears twice, at positions 1 and 2 [Writer::add_reals]");
    w.commit();
    EXPECT_EQ(File::read(target)["V"].reals()[1], 1.0f);
  }
  // The first piece is good, so part of the header has been written when the NaN arrives. Value
  // 300000 of a 300000 x 2 array is row 0 of column 1, the (0,1) in the text.
  const auto nan_in_second = [](std::size_t first, std::span<float> out) {
    std::fill(out.begin(), out.end(), first == 0 ? 1.0f : std::numeric_limits<float>::quiet_NaN());
  };
  const auto throws = [](std::size_t first, std::span<float> out) {
    if (first > 0) throw std::runtime_error("no more values");
    std::fill(out.begin(), out.end(), 2.0f);
  };
  // The target now holds the file committed above, no longer the three bytes. Both failing writers
  // must leave this content.
  const auto before = testutil::ReadFileBytes(target);
  {
    Writer w(target, Options());
    const std::string refused =
        "Header \"V\": the value at (0,1) is NaN, which a file cannot hold (allow_nonfinite takes it) "
        "[Header::reals]";
    EXPECT_EQ(ErrorOf([&] { w.add_reals("V", "", {300000, 2}, {}, 300000, nan_in_second); }), refused);
    // After a fault in the middle of a header the writer repeats the first error, even for a
    // header that is good in itself, and commit() does the same. A file cut off inside a header
    // can therefore not replace the target.
    EXPECT_EQ(ErrorOf([&] { w.add_reals("W", "", {2}, {}, 1, ones); }), refused);
    EXPECT_EQ(ErrorOf([&] { w.commit(); }), refused);
  }
  {
    Writer w(target, Options());
    // The exception from fill reaches the caller as it was thrown, while commit() afterwards
    // reports its text as an Error.
    EXPECT_THROW(w.add_reals("V", "", {300000, 2}, {}, 300000, throws), std::runtime_error);
    EXPECT_EQ(ErrorOf([&] { w.commit(); }), "no more values");
  }
  EXPECT_TRUE(testutil::ReadFileBytes(target) == before);
  BuildOptions any;
  any.allow_nonfinite = true;
  Writer w(target, Options());
  w.add_reals("V", "", {300000, 2}, {}, 300000, nan_in_second, Storage::full, any);
  w.commit();
  EXPECT_EQ(File::read(target)["V"].bad_reals(), 300000);  // the second piece, replaced on reading
}

// Counts the calls that put data or directory entries on disk.
std::atomic<int> gSyncs{0};
// The functions are matched to the members of TSysCalls by position. FdataSync and FSync have the
// same type, so exchanging them would still compile. Lambdas become plain function pointers only
// without captures, which is why the counter stands outside, and the table has to last as long as
// it is in use.
const TSysCalls kCountingSyncs = {
    [](const char* Path, int Flags, mode_t Mode) { return RealSysCalls().Open(Path, Flags, Mode); },
    [](int Fd, const void* Buf, std::size_t Count) { return RealSysCalls().Write(Fd, Buf, Count); },
    [](int Fd) {
      ++gSyncs;
      return RealSysCalls().FdataSync(Fd);
    },
    [](int Fd) {
      ++gSyncs;
      return RealSysCalls().FSync(Fd);
    },
    [](const char* From, const char* To) { return RealSysCalls().Rename(From, To); },
    [](int Fd, const iovec* Iov, int Count) { return RealSysCalls().Writev(Fd, Iov, Count); },
};

TEST_F(ApiTest, DurableWritesSyncAndScratchWritesDoNot) {
  TempDir dir;
  const File f = File::read(DataFile("example-fujitsu.har"));
  // The table is put in place after the fixture has been read and applies to the whole program
  // until it is taken out again below.
  SetSysCalls(&kCountingSyncs);
  for (const bool durable : {true, false}) {
    SCOPED_TRACE(durable);
    WriteOptions o = Options();
    o.durable = durable;
    gSyncs = 0;
    f.write(dir.file("file.har"), o);
    EXPECT_EQ(gSyncs.load() > 0, durable);
    // Set to 0 again so that the Writer is judged by its own syncs and not by those of
    // File::write.
    gSyncs = 0;
    Writer w(dir.file("writer.har"), o);
    w.add(f["CSTL"]);
    w.commit();
    EXPECT_EQ(gSyncs.load() > 0, durable);
  }
  // Back to the real calls, so that later tests do not run through the counting table.
  SetSysCalls(nullptr);
  // The last round wrote without syncs, so this shows that such a file is complete all the same.
  EXPECT_EQ(File::read(dir.file("writer.har"))["CSTL"].shape(), (std::vector<std::size_t>{4, 3}));
}

// WriteHarFile writes a file with other hard links in place; the Writer,
// which must leave the target as it was until commit(), refuses it.
TEST_F(ApiTest, WriterRefusesATargetItWouldHaveToWriteInPlace) {
  TempDir dir;
  const std::string target = dir.file("target.har");
  testutil::WriteFileBytes(target, testutil::Bytes{1, 2, 3});
  // Renaming a new file over the target would leave this second name with the old content. Keeping
  // both names together takes writing in place, which would change the target before commit().
  std::filesystem::create_hard_link(target, dir.file("other-name.har"));
  // The refusal comes from the constructor, before any header is added, and the next check shows
  // that the content is untouched.
  EXPECT_EQ(ErrorOf([&] { Writer w(target); }), "Can't create file: " + target + " [CreateLaheyFile] [Writer]");
  EXPECT_EQ(testutil::ReadFileBytes(dir.file("other-name.har")), (testutil::Bytes{1, 2, 3}));
  File::read(DataFile("example-fujitsu.har")).write(target);
  EXPECT_EQ(File::read(dir.file("other-name.har")).size(), 7u) << "written in place, both names";
}

TEST_F(ApiTest, ThreadsReadDifferentFilesAndOneFileAtOnce) {
  TempDir dir;
  std::vector<float> big;
  WriteLargeFile(dir.file("large.har"), big);
  const std::vector<std::string> paths = Fixtures();
  std::vector<std::string> expected;
  // The expected summaries are made by the classic reader before any thread starts, and the
  // threads afterwards just read them.
  for (const std::string& p : paths) expected.push_back(Classic(p).Summary());
  // The threads count differences here and the main thread checks the sum once they have ended.
  std::atomic<int> wrong{0};
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all six before the
    // count is read.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t round = 0; round < 10; ++round) {
          // The sum sends different threads to different files in the same round and takes each
          // thread on to the next file. The threads are not kept in step, so one file may also be
          // read by several at once. Even rounds read whole, odd ones open lazily.
          const std::size_t i = (t + round) % paths.size();
          const File f = round % 2 ? File::open(paths[i]) : File::read(paths[i]);
          if (Summary(f) != expected[i]) ++wrong;
        }
      });
  }
  EXPECT_EQ(wrong.load(), 0);

  const File shared = File::open(dir.file("large.har"));
  std::atomic<int> sameBlock{0};
  {
    std::vector<std::jthread> threads;
    std::vector<const float*> seen(4);
    for (std::size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        // Threads 0 and 2 ask for BIG2, threads 1 and 3 for BIG1, so two threads may meet at the
        // first reading of each array.
        const Header& h = shared[t % 2 ? "BIG1" : "BIG2"];
        if (!SameBits(h.reals(), big)) ++wrong;
        // Each thread writes just its own element of seen, so no lock is needed.
        seen[t] = h.reals().data();
      });
    // Joins the threads before seen is read. It must also happen before the block ends: seen is
    // declared after threads and so is destroyed first, while a running thread could still write
    // to it.
    threads.clear();
    // Equal addresses within each pair mean that both threads were given the same block, so the
    // second one did not make a copy of its own.
    if (seen[0] == seen[2] && seen[1] == seen[3]) ++sameBlock;
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(sameBlock.load(), 1) << "a header's values were read more than once";
}

}  // namespace
