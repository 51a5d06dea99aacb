// har export to netCDF-4 and SQLite, and har convert back: every file of the
// corpus comes back with the same headers, types, storage, sets, elements,
// descriptions, coefficients, history and values, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// What the round trip may not change: everything the interface shows of a
// header, its values compared as bits.
void ExpectSameHeader(const Header& a, const Header& b) {
  SCOPED_TRACE(a.name());
  EXPECT_EQ(a.name(), b.name());
  EXPECT_EQ(a.type(), b.type());
  EXPECT_EQ(a.storage(), b.storage());
  EXPECT_EQ(a.description(), b.description());
  EXPECT_EQ(a.coefficient(), b.coefficient());
  EXPECT_EQ(a.string_length(), b.string_length());
  EXPECT_EQ(a.shape(), b.shape());
  EXPECT_EQ(a.dims(), b.dims());
  switch (a.kind()) {
    case Kind::Strings:
      EXPECT_TRUE(std::ranges::equal(a.strings(), b.strings()));
      break;
    case Kind::Integers:
      EXPECT_TRUE(std::ranges::equal(a.integers(), b.integers()));
      break;
    case Kind::Reals: {
      const auto x = a.reals(), y = b.reals();
      ASSERT_EQ(x.size(), y.size());
      EXPECT_TRUE(x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
      break;
    }
  }
}

// original is the file exported; library is original written again by the
// library, whose types ("2R" is only ever read) the file read back must have.
void ExpectSameFile(const std::string& original, const std::string& back, const std::string& library) {
  const File a = File::read(original), b = File::read(back), l = File::read(library);
  EXPECT_EQ(a.framing(), b.framing());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ExpectSameHeader(a.headers()[i], b.headers()[i]);
    EXPECT_EQ(b.headers()[i].original_type(), l.headers()[i].original_type()) << a.headers()[i].name();
  }
  ASSERT_EQ(a.history().size(), b.history().size());
  for (std::size_t i = 0; i < a.history().size(); ++i) ExpectSameHeader(a.history()[i], b.history()[i]);
}

// What the fixtures lack: a set shared by two headers and one of the same
// name with other elements, one set on two dimensions, seven dimensions,
// -0 and a tiny value in a sparse array, a size of 0, a sparse single
// value, a coefficient,
// Latin-1 texts, longer strings than needed, a name starting "XX".
void BuildEdges(const std::string& path) {
  WriteOptions o;
  o.durable = false;
  o.framing = Framing::old_lahey;
  Writer w(path, o);
  BuildOptions coef;
  coef.coefficient = "TRADE";
  const Dim reg{"REG",
                {"north",
                 "s\xfc"
                 "d"}},
      com{"COM", {"food", "fuel", "caf\xe9"}};
  const std::vector<float> trade{1, 2, 3, 4, 5, 6};
  w.add(Header::reals("TRDE", "Trade (summer)", {2, 3}, trade, {reg, com}, coef));
  const std::vector<float> flow(9, 0.5f);
  w.add(Header::reals("FLOW", "", {3, 3}, flow, {com, com}));
  const std::vector<float> other{7, 8};
  w.add(Header::reals("OREG", "Other regions", {2}, other, {{"REG", {"east", "west"}}}));
  std::vector<float> sparse(2 * 3 * 1 * 2 * 1 * 2 * 2, 0.0f);
  sparse[1] = -0.0f;
  sparse[5] = 1e-45f;
  sparse[47] = -3.5f;
  w.add(Header::reals("SP7D", "Seven dimensions", {2, 3, 1, 2, 1, 2, 2}, sparse,
                      {reg, com, {"ONE", {"x"}}, {"", {}}, {"", {}}, {"", {}}, {"LAST", {"a", "b"}}}),
        Storage::sparse);
  w.add(Header::reals("NONE", "Nothing", {3, 0}, {}, {com, {"EMPTY", {}}}));
  const std::vector<float> zero{0.0f};
  w.add(Header::reals("ZERO", "A single value, sparse", {}, zero), Storage::sparse);
  BuildOptions xx;
  xx.reserved_name = true;
  const std::vector<std::string> strings{"a", "b\xe9"};
  w.add(Header::strings("XXAB", "Strings", strings, 12, xx));
  w.commit();
}

TEST_F(HarCli, NetcdfAndSqliteGiveEveryFileBack) {
  std::vector<std::string> corpus{work.file("small.har"), work.file("edges.har"),
                                  HAR_TEST_DATA_DIR "/../../examples/example.har"};
  BuildEdges(work.file("edges.har"));
  for (const auto& e : std::filesystem::directory_iterator(HAR_TEST_DATA_DIR))
    if (e.path().extension() == ".har") corpus.push_back(e.path().string());
  for (const std::string& in : corpus) {
    SCOPED_TRACE(in);
    const std::string library = work.file("library.har");
    File::read(in).write(library);
    for (const std::string ending : {".nc", ".sqlite"}) {
      SCOPED_TRACE(ending);
      RunResult r = Run({"export", in, "-o", "x" + ending});
      ASSERT_EQ(r.status, 0) << r.err;
      r = Run({"convert", "x" + ending, "back.har"});
      ASSERT_EQ(r.status, 0) << r.err;
      ExpectSameFile(in, work.file("back.har"), library);
    }
  }
}

// Sparse headers compressed; the others are written in full as before.
TEST_F(HarCli, NetcdfCompressesSparseHeaders) {
  WriteOptions o;
  o.durable = false;
  Writer w(work.file("sparse.har"), o);
  std::vector<float> values(1 << 20, 0.0f);
  for (std::size_t i = 0; i < values.size(); i += 997) values[i] = static_cast<float>(i);
  w.add(Header::reals("SPAR", "", {1024, 1024}, values), Storage::sparse);
  w.commit();
  ASSERT_EQ(Run({"export", "sparse.har", "-o", "plain.nc"}).status, 0);
  RunResult r = Run({"export", "sparse.har", "-o", "small.nc", "--compress", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::filesystem::file_size(work.file("small.nc")) * 10, std::filesystem::file_size(work.file("plain.nc")));
  r = Run({"convert", "small.nc", "back.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectSameHeader(File::read(work.file("sparse.har"))["SPAR"], File::read(work.file("back.har"))["SPAR"]);
  r = Run({"export", "sparse.har", "-o", "sparse.json", "--compress", "6"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--compress applies to netCDF output (.nc) only"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace harcli
