// The kind of every sort of header through the C++ interface (read whole,
// opened lazily, built in memory), the accessor each kind names, and
// load(), which reads a lazily opened header's values when asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::DataFile;
using testutil::TempDir;

class ApiKindTest : public testutil::LibraryTest<testutil::Modules::All> {};

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.classic();
  }
  return "(no error)";
}

std::size_t Count(const std::vector<std::size_t>& shape) {
  std::size_t n = 1;
  for (const std::size_t s : shape) n *= s;
  return n;
}

// The accessor the kind names gives the values the shape says; the other
// two refuse the header.
void ExpectValuesOfKind(const Header& h, Kind kind) {
  SCOPED_TRACE(h.name());
  EXPECT_EQ(h.kind(), kind);
  EXPECT_EQ(h.is_real(), kind == Kind::Reals);
  const std::size_t n = Count(h.shape());
  const bool strings = kind == Kind::Strings, ints = kind == Kind::Integers, reals = kind == Kind::Reals;
  if (strings) EXPECT_EQ(h.strings().size(), n);
  else EXPECT_NE(ErrorOf([&] { (void)h.strings(); }).find("not \"1C\""), std::string::npos);
  if (ints) EXPECT_EQ(h.integers().size(), n);
  else EXPECT_NE(ErrorOf([&] { (void)h.integers(); }).find("not \"2I\""), std::string::npos);
  if (reals) EXPECT_EQ(h.reals().size(), n);
  else EXPECT_NE(ErrorOf([&] { (void)h.reals(); }).find("not a real array"), std::string::npos);
}

TEST_F(ApiKindTest, EveryStoredTypeHasItsKind) {
  struct Case {
    const char* name;
    const char* type;           // held
    const char* original_type;  // as read ("RL" is completed to "RE" with the header)
    Kind kind;
  };
  const Case cases[] = {
      {"CSTL", "RE", "RE", Kind::Reals},    {"ASEC", "1C", "1C", Kind::Strings},
      {"1MAR", "RE", "RE", Kind::Reals},    {"P018", "RE", "RE", Kind::Reals},
      {"INTM", "2I", "2I", Kind::Integers}, {"R2MX", "RE", "2R", Kind::Reals},
      {"SPRL", "RE", "RE", Kind::Reals},    {"XXCD", "1C", "1C", Kind::Strings},
  };
  for (const char* fixture : {"example-fujitsu.har", "example-lahey.har"}) {
    for (const File& f : {File::read(DataFile(fixture)), File::open(DataFile(fixture))}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(fixture) + " " + c.name);
        const Header* h = f.find(c.name);
        if (h == nullptr)
          for (const Header& x : f.history())
            if (x.name() == c.name) h = &x;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(std::string(h->type()), c.type);
        EXPECT_EQ(std::string(h->original_type()), c.original_type);
        ExpectValuesOfKind(*h, c.kind);
      }
    }
  }
}

TEST_F(ApiKindTest, BuiltHeadersHaveTheirKind) {
  const std::vector<float> reals{1, 2, 3, 4, 5, 6};
  const std::vector<std::int32_t> ints{1, 2, 3, 4, 5, 6};
  const std::vector<std::string> texts{"a", "bc"};
  ExpectValuesOfKind(Header::reals("REAL", "", {2, 3}, reals), Kind::Reals);
  ExpectValuesOfKind(Header::reals("LABL", "", {2, 3}, reals, {{"R", {"r1", "r2"}}, {"C", {}}}), Kind::Reals);
  ExpectValuesOfKind(Header::reals("ONE", "", {}, std::vector<float>{7}), Kind::Reals);
  ExpectValuesOfKind(Header::integers("INTS", "", 2, 3, ints), Kind::Integers);
  ExpectValuesOfKind(Header::strings("TEXT", "", texts), Kind::Strings);
  EXPECT_EQ(to_string(Kind::Strings), "strings");
  EXPECT_EQ(to_string(Kind::Integers), "integers");
  EXPECT_EQ(to_string(Kind::Reals), "reals");
}

// load() is where a lazily opened header's fault in its data records is met,
// with the text its values' accessor gives; the other headers load.
TEST_F(ApiKindTest, LoadReadsTheValuesAndReportsAFault) {
  TempDir dir;
  const std::string path = dir.file("bad.har");
  {
    Writer w(path);
    w.add(Header::strings("TEXT", "", std::vector<std::string>{"x"}));
    w.add(Header::integers("INTS", "", 2, 2, std::vector<std::int32_t>{1, 2, 3, 4}));
    w.commit();
  }
  testutil::Bytes bytes = testutil::ReadFileBytes(path);
  const std::size_t firstRow = bytes.size() - 4 - 16 - 28 + 12;  // FirstRow of the last record
  ASSERT_EQ(bytes[firstRow], 1);
  bytes[firstRow] = 0;
  testutil::WriteFileBytes(path, bytes);

  const std::string fault =
      "Rectangle rows 0..2, columns 1..2 outside matrix 2*2 [Get2IData] [ReadHeaderData:INTS] "
      "[ReadIndexedHeaderData]";
  const File f = File::open(path);
  EXPECT_EQ(f["INTS"].kind(), Kind::Integers);  // from the index, without the values
  EXPECT_EQ(ErrorOf([&] { f["TEXT"].load(); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { f["INTS"].load(); }), fault);
  EXPECT_EQ(ErrorOf([&] { f.load(); }), fault);
  EXPECT_EQ(ErrorOf([&] { (void)f["INTS"].integers(); }), fault);

  // A sound file: after load() the values are held, read once.
  const std::string good = dir.file("good.har");
  {
    Writer w(good);
    w.add(Header::integers("INTS", "", 2, 2, std::vector<std::int32_t>{1, 2, 3, 4}));
    w.commit();
  }
  const File g = File::open(good);
  const std::int64_t before = BytesAllocated;
  g.load();
  EXPECT_GT(BytesAllocated, before) << "load() read nothing";
  const std::int64_t loaded = BytesAllocated;
  EXPECT_EQ(g["INTS"].integers()[3], 4);
  g["INTS"].load();
  EXPECT_EQ(BytesAllocated, loaded) << "the values were read again";
}

}  // namespace
