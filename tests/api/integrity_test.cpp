// What the interface promises about the data it is given and holds:
// references to a File's headers survive adding headers; builders refuse
// values and texts a file would not give back as given; Header::at checks
// every index against its own dimension; a sparse array's entries are read
// without the array of its declared size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "memory/memory.h"
#include "support/testutil.h"

using namespace korvast::har;
using testutil::DataFile;
using testutil::TempDir;

namespace {

std::string ErrorOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const Error& e) {
    return e.classic();
  }
  return "(no error)";
}

std::string NameOf(int i) {
  std::string n = "H";
  for (int k = 0; k < 3; ++k, i /= 36) n += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 36];
  return n;
}

// Many adds, up to the most a file holds, on a built File and on one read
// from disk: the references and the span taken first still name the first
// headers (under ASan a moved header would be a use after free).
TEST(Integrity, HeadersStayWhereTheyAreThroughAdd) {
  const std::vector<float> one{1.5f};
  File built;
  built.add(Header::reals("FRST", "first", {1}, one));
  File read = File::read(DataFile("example-fujitsu.har"));
  for (File* f : {&built, &read}) {
    const Header& first = f->headers()[0];
    const std::string firstName = first.name();
    const Header& byName = (*f)[firstName];
    const std::span<const Header> span = f->headers();
    const std::size_t before = f->size();
    std::string err;
    int added = 0;
    while ((err = ErrorOf([&] { f->add(Header::reals(NameOf(added), "", {1}, one)); })) == "(no error)") ++added;
    EXPECT_EQ(err, "Too many headers: max is 8000 [AddHeaderNil]") << added;
    EXPECT_EQ(f->size(), 8000u);
    EXPECT_EQ(f->size(), before + static_cast<std::size_t>(added));
    EXPECT_EQ(&first, &f->headers()[0]);
    EXPECT_EQ(&byName, f->find(firstName));
    EXPECT_EQ(span.data(), f->headers().data());
    EXPECT_EQ(byName.name(), firstName);
    EXPECT_EQ(span[0].name(), firstName);
    EXPECT_EQ((*f)[NameOf(added - 1)].reals()[0], 1.5f);
  }
}

TEST(Integrity, BuildersRefuseWhatAFileWouldNotGiveBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> six(6, 1.0f);
  auto with = [&](std::size_t at, float v) {
    std::vector<float> vs = six;
    vs[at] = v;
    return vs;
  };
  const std::string d70(70, 'd'), d71(71, 'd');
  struct Case {
    std::function<void()> Call;
    std::string Expected;
  };
  const Case cases[] = {
      {[&] { Header::reals("NANS", "", {2, 3}, with(3, nan)); },
       "Header \"NANS\": the value at (1,1) is NaN, which a file cannot hold (allow_nonfinite takes it) "
       "[Header::reals]"},
      {[&] { Header::reals("INF", "", {2, 3}, with(0, inf)); },
       "Header \"INF\": the value at (0,0) is +Inf, which a file cannot hold (allow_nonfinite takes it) "
       "[Header::reals]"},
      {[&] { Header::reals("MINF", "", {6}, with(5, -inf)); },
       "Header \"MINF\": the value at (5) is -Inf, which a file cannot hold (allow_nonfinite takes it) "
       "[Header::reals]"},
      {[&] { Header::reals("SCAL", "", {}, std::vector<float>{nan}); },
       "Header \"SCAL\": the value at () is NaN, which a file cannot hold (allow_nonfinite takes it) "
       "[Header::reals]"},
      {[&] { Header::reals("LONG", d71, {6}, six); },
       "Header \"LONG\": description of 71 characters: max is 70 [Header::reals]"},
      {[&] { Header::integers("LONG", d71, 1, 1, std::vector<std::int32_t>{1}); },
       "Header \"LONG\": description of 71 characters: max is 70 [Header::integers]"},
      {[&] { Header::strings("LONG", d71, std::vector<std::string>{"a"}); },
       "Header \"LONG\": description of 71 characters: max is 70 [Header::strings]"},
      {[&] { Header::reals("DESC", "caf\xE9", {6}, six); },
       "Header \"DESC\": description holds the character 0xE9 at 4, which a file cannot hold (only ' ' to '~') "
       "[Header::reals]"},
      {[&] { Header::strings("DESC", "tab\there", std::vector<std::string>{"a"}); },
       "Header \"DESC\": description holds the character 0x09 at 4, which a file cannot hold (only ' ' to '~') "
       "[Header::strings]"},
      {[&] { Header::reals("SETS", "", {2, 3}, six, {{"OK_@1", {}}, {"A.B", {}}}); },
       "Header \"SETS\": set name \"A.B\" of dimension 2 holds the character 0x2E, which a set name cannot hold "
       "(only letters, digits, '_' and '@') [Header::reals]"},
      {[&] { Header::reals("SETS", "", {6}, six, {{"R\xC9G", {}}}); },
       "Header \"SETS\": set name \"R\xC9G\" of dimension 1 holds the character 0xC9, which a set name cannot hold "
       "(only letters, digits, '_' and '@') [Header::reals]"},
      {[&] { Header::reals("DUPS", "", {3, 2}, six, {{"C", {"a", "b", "a"}}, {"R", {"x", "y"}}}); },
       "Header \"DUPS\": element name \"a\" of dimension 1 appears twice, at positions 1 and 3 [Header::reals]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Expected);

  // At the limits, and with allow_nonfinite, the header is built and keeps
  // what it was given.
  TempDir dir;
  File f;
  f.add(Header::reals("EDGE", d70, {3, 2}, six, {{"C", {"a", "b", "A"}}, {"R_@9", {"x", "y"}}}));
  f.add(Header::reals("NANS", "", {2, 3}, with(3, nan), {}, BuildOptions{.allow_nonfinite = true}));
  EXPECT_TRUE(std::isnan(f["NANS"].reals()[3]));
  f.write(dir.file("edge.har"));
  const File back = File::read(dir.file("edge.har"));
  EXPECT_EQ(back["EDGE"].description(), d70);
  EXPECT_EQ(back["EDGE"].dims(), f["EDGE"].dims());
}

// Header::reals_in_place (values written in place) against the
// builder that copies them: the same refusals with the same texts, fill
// called only once everything but the values passed, and the same bytes on
// disk.
TEST(Integrity, RealsFilledInPlaceMatchTheCopyingBuilder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> ramp(24);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = i % 3 == 0 ? 0.0f : static_cast<float>(i) - 7.25f;
  struct Case {
    const char* Name;
    std::string Desc;
    std::vector<std::size_t> Shape;
    std::vector<float> Values;
    std::vector<Dim> Dims;
    bool ValuesSeen;  // the refusal, if any, comes after the values are in place
  } cases[] = {
      {"CUBE", "three dimensions", {2, 3, 4}, ramp, {}, true},
      {"LABL", "labelled", {4, 6}, ramp, {{"ROWS", {"a", "b", "c", "d"}}, {"", {}}}, true},
      {"SCAL", "", {}, {2.5f}, {}, true},
      {"NONE", "", {3, 0}, {}, {{"A", {"x", "y", "z"}}, {"B", {}}}, true},
      {"NANS", "", {2, 3}, {1, 2, 3, nan, 5, 6}, {}, true},
      {"LONG", std::string(71, 'd'), {2}, {1, 2}, {}, false},
      {"DUPS", "", {2}, {1, 2}, {{"C", {"a", "a"}}}, false},
      {"SETS", "", {2}, {1, 2}, {{"A.B", {}}}, false},
      {"NDIM", "", {1, 1, 1, 1, 1, 1, 1, 1}, {1}, {}, false},
      {"HUGE", "", {1u << 20, 1u << 10}, {}, {}, false},
      {"a/b!", "", {1}, {1}, {}, false},
  };
  TempDir dir;
  WriteOptions o;
  o.program = "P";
  o.date = "D";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    File a;
    const std::string copied = ErrorOf([&] { a.add(Header::reals(c.Name, c.Desc, c.Shape, c.Values, c.Dims)); });
    int calls = 0;
    auto fill = [&](std::span<float> to) {
      ++calls;
      ASSERT_EQ(to.size(), c.Values.size());
      EXPECT_TRUE(std::all_of(to.begin(), to.end(), [](float v) { return v == 0.0f && !std::signbit(v); }));
      std::copy(c.Values.begin(), c.Values.end(), to.begin());
    };
    File b;
    const std::string filled = ErrorOf([&] { b.add(Header::reals_in_place(c.Name, c.Desc, c.Shape, fill, c.Dims)); });
    EXPECT_EQ(filled, copied);
    EXPECT_EQ(calls, c.ValuesSeen ? 1 : 0);
    if (filled != "(no error)") continue;
    a.write(dir.file("copied.har"), o);
    b.write(dir.file("filled.har"), o);
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("filled.har")), testutil::ReadFileBytes(dir.file("copied.har")));
  }

  // An exception from fill passes through as it is, and nothing is kept.
  struct Stop {};
  const std::int64_t held = BytesAllocated.load();
  auto stop = [](std::span<float> to) {
    to[5] = 1.0f;
    throw Stop{};
  };
  EXPECT_THROW(Header::reals_in_place("STOP", "", {1000, 1000}, stop), Stop);
  EXPECT_EQ(BytesAllocated.load(), held);
}

// Header::at refuses an index equal to the size of its dimension, in each
// dimension, and takes the last one.
TEST(Integrity, AtChecksEachIndexAgainstItsOwnDimension) {
  std::vector<float> values(2 * 3 * 4);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const Header h = Header::reals("CUBE", "", {2, 3, 4}, values);
  EXPECT_EQ(h.at({1, 2, 3}), 23.0f);
  EXPECT_EQ(h.at({1, 0, 0}), 1.0f);
  EXPECT_EQ(h.at({0, 1, 0}), 2.0f);
  EXPECT_EQ(h.at({0, 0, 1}), 6.0f);
  EXPECT_EQ(ErrorOf([&] { (void)h.at({2, 0, 0}); }),
            "Index 2 of dimension 1 outside 0..2-1 in header \"CUBE\" [Header::at]");
  EXPECT_EQ(ErrorOf([&] { (void)h.at({0, 3, 0}); }),
            "Index 3 of dimension 2 outside 0..3-1 in header \"CUBE\" [Header::at]");
  EXPECT_EQ(ErrorOf([&] { (void)h.at({0, 0, 4}); }),
            "Index 4 of dimension 3 outside 0..4-1 in header \"CUBE\" [Header::at]");
}

// The entries spread over zeros, for comparing with reals() bit for bit.
std::vector<float> Spread(const std::vector<Header::Entry>& entries, std::size_t n) {
  std::vector<float> out(n, 0.0f);
  for (const Header::Entry& e : entries) out.at(e.index) = e.value;
  return out;
}

bool SameBits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

// Every way of holding an array gives the same entries: built, read whole,
// opened lazily in full storage and in sparse storage (where they come from
// the file's entries); -0 (which sparse storage does not keep) and the
// smallest denormal are entries, +0 is not.
TEST(Integrity, EntriesAreTheValuesOtherThanZeroHoweverHeld) {
  std::vector<float> values(5 * 4 * 3, 0.0f);
  values[0] = 2.5f;
  values[7] = -0.0f;
  values[13] = std::numeric_limits<float>::denorm_min();
  values[59] = -7.0f;
  const Header built = Header::reals("SPRS", "", {5, 4, 3}, values);
  const std::vector<Header::Entry> want = built.entries();
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want[1].index, 7u);
  EXPECT_TRUE(std::signbit(want[1].value));
  EXPECT_EQ(built.size(), 60u);
  TempDir dir;
  for (const Storage storage : {Storage::sparse, Storage::full}) {
    WriteOptions o;
    o.storage = storage;
    Writer w(dir.file("s.har"), o);
    w.add(Header::reals("SPRS", "", {5, 4, 3}, values));
    w.commit();
    for (const File& f : {File::open(dir.file("s.har")), File::read(dir.file("s.har"))}) {
      const Header& h = f["SPRS"];
      EXPECT_EQ(h.storage(), storage == Storage::sparse ? "SPSE" : "FULL");
      std::vector<float> kept = values;
      if (storage == Storage::sparse) kept[7] = 0.0f;  // sparse storage keeps no -0
      EXPECT_TRUE(SameBits(Spread(h.entries(), h.size()), kept));
      EXPECT_TRUE(SameBits(h.reals(), kept));
    }
    // Written elsewhere, a lazily opened file lets its file go; its entries
    // come from the values it holds.
    const File lazy = File::open(dir.file("s.har"));
    lazy.write(dir.file("copy.har"));
    std::vector<float> kept = values;
    if (storage == Storage::sparse) kept[7] = 0.0f;
    EXPECT_TRUE(SameBits(Spread(lazy["SPRS"].entries(), 60), kept));
  }
  const Header ints = Header::integers("INTS", "", 1, 1, std::vector<std::int32_t>{1});
  EXPECT_EQ(ErrorOf([&] { (void)ints.entries(); }), "Header \"INTS\" is of type \"2I\", not a real array [Header::entries]");
}

// A sparse array opened lazily gives its entries without making the array
// (the library's count of bytes stays far below its 16 MB), and later its
// values in full. A position stored twice gives the value stored last, as
// reading the array does; a position out of range is refused with the text
// reading the array gives.
TEST(Integrity, SparseEntriesCostWhatIsStored) {
  TempDir dir;
  const std::string path = dir.file("sparse.har");
  std::vector<float> values(2048 * 2048, 0.0f);
  values[2] = 1.5f;
  values[6] = 4.0f;
  WriteOptions o;
  o.storage = Storage::sparse;
  {
    Writer w(path, o);
    w.add(Header::reals("SPRS", "", {2048, 2048}, values));
    w.commit();
  }
  {
    const File f = File::open(path);
    const std::int64_t before = BytesAllocated;
    const std::vector<Header::Entry> e = f["SPRS"].entries();
    EXPECT_LT(BytesAllocated - before, std::int64_t{1} << 20);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].index, 2u);
    EXPECT_EQ(e[1].value, 4.0f);
    EXPECT_TRUE(SameBits(f["SPRS"].reals(), values));
  }
  // The positions 3 and 7 (1-based) are stored next to each other.
  testutil::Bytes bytes = testutil::ReadFileBytes(path);
  const testutil::Bytes pair{3, 0, 0, 0, 7, 0, 0, 0};
  const auto at = std::search(bytes.begin(), bytes.end(), pair.begin(), pair.end());
  ASSERT_NE(at, bytes.end());
  const struct {
    std::uint8_t second;  // the second position, in place of 7
    std::string error;    // empty: read
  } cases[] = {
      {3, ""},
      {0, "Position 0 outside 1..4194304 at KREC=1 [GetRLSparseData] [ReadHeaderData:SPRS] "
          "[ReadIndexedHeaderData]"},
  };
  for (const auto& c : cases) {
    at[4] = c.second;
    testutil::WriteFileBytes(path, bytes);
    const File f = File::open(path);
    const Header& h = f["SPRS"];
    if (c.error.empty()) {
      const std::vector<Header::Entry> e = h.entries();
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(e[0].index, 2u);
      EXPECT_EQ(e[0].value, 4.0f);
      EXPECT_TRUE(SameBits(Spread(e, h.size()), h.reals()));
    } else {
      EXPECT_EQ(ErrorOf([&] { (void)h.entries(); }), c.error);
      EXPECT_EQ(ErrorOf([&] { (void)h.reals(); }), c.error);
    }
  }
}

}  // namespace
