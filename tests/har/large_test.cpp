// har on the largest files: 8000 headers, and more than 2 GB.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// A file of 8000 headers, the most a file holds, through list, export,
// convert and show.
TEST_F(HarCli, EightThousandHeaders) {
  constexpr int kHeaders = 8000;
  auto name = [](int i) { return std::string(1, static_cast<char>('A' + i / 1000)) + std::to_string(1000 + i % 1000).substr(1); };
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("many.har"), o);
    for (int i = 0; i < kHeaders; ++i) {
      const std::vector<float> values{static_cast<float>(i), 0.5f};
      w.add(Header::reals(name(i), "Header " + std::to_string(i), {2}, values, {{"SIDE", {"in", "out"}}}));
    }
    w.commit();
  }
  RunResult r = Run({"list", "many.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kHeaders + 7);  // "history:" with 3 headers, the framing
  EXPECT_NE(r.out.find("\nH999  RE  FULL  2               SIDE                            Header 7999\n"),
            std::string::npos);
  r = Run({"export", "many.har", "-o", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.file("csv")), {}), kHeaders);
  EXPECT_EQ(ReadText(work.file("csv/H999.csv")), "SIDE,value\r\nin,7999\r\nout,0.5\r\n");
  r = Run({"convert", "many.har", "old.har", "--framing", "old"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"diff", "many.har", "old.har"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = Run({"show", "old.har", "H998", "--csv"});
  EXPECT_EQ(r.out, "SIDE,value\r\nin,7998\r\nout,0.5\r\n");
}

// A file of more than 2 GB: the headers beyond the first 2 GB are listed,
// shown, exported and converted. Writing and reading over 4 GB, so only in
// an optimised build without sanitizers.
TEST_F(HarCli, FileOverTwoGigabytes) {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only in an optimised build without sanitizers";
#endif
  constexpr int kHeaders = 9;  // of 256 MiB each
  const std::vector<std::size_t> shape{1024, 1024, 64};
  auto value = [](std::size_t i, int h) { return static_cast<float>(i % 1000 + static_cast<std::size_t>(h)); };
  {
    WriteOptions o;
    o.storage = Storage::full;
    o.durable = false;
    Writer w(work.file("big.har"), o);
    std::vector<float> values(std::size_t{1} << 26);
    for (int h = 0; h < kHeaders; ++h) {
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = value(i, h);
      w.add(Header::reals("BIG" + std::to_string(h), "", shape, values));
    }
    w.add(Header::reals("LAST", "After 2 GB", {2}, std::vector<float>{1.5f, -2}, {{"SIDE", {"in", "out"}}}));
    w.commit();
  }
  EXPECT_GT(std::filesystem::file_size(work.file("big.har")), std::uintmax_t{9} << 28);
  // One column of the last big header: (5, 7, k) for every k.
  std::string column = "dim3,value\r\n";
  for (std::size_t k = 0; k < shape[2]; ++k)
    column += std::to_string(k + 1) + "," + std::to_string(static_cast<int>(value(4 + 6 * 1024 + k * 1024 * 1024, 8))) +
              "\r\n";
  const std::string last = "SIDE,value\r\nin,1.5\r\nout,-2\r\n";
  RunResult r = Run({"list", "big.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("BIG8  RE  FULL  1024*1024*64"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LAST  RE  FULL  2               SIDE                            After 2 GB\n"),
            std::string::npos) << r.out;
  for (const char* file : {"big.har", "old.har"}) {
    SCOPED_TRACE(file);
    r = Run({"show", file, "BIG8", "--where", "1=5", "--where", "2=7", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, column);
    r = Run({"export", file, "LAST", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, last);
    if (std::string(file) == "big.har") {
      r = Run({"convert", "big.har", "old.har", "--framing", "old"});
      ASSERT_EQ(r.status, 0) << r.err;
      std::filesystem::remove(work.file("big.har"));
    }
  }
}

}  // namespace
}  // namespace harcli
