// Scattered reads of the byte file: the bytes the read buffer holds first,
// the rest straight into the pieces, for a file and an image alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "recfile/recfile.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;

const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::Records));

// The i / 251 term keeps the pattern from repeating every 256 bytes, as i * 13 alone would once
// cut to a byte. Offset 0 gives 0, while offset 256 gives 3328 + 1, which is 1 as a byte, so data
// taken from the wrong block shows up.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
  return b;
}

TEST(ReadScattered, FillsThePiecesInFileOrderFromTheBufferAndBeyond) {
  testutil::TempDir dir;
  const std::size_t size = 200000;  // larger than the read buffer
  const Bytes file = Pattern(size);
  testutil::WriteFileBytes(dir.file("f"), file);
  // The span only borrows the bytes of file, so file has to stay alive and unchanged while the
  // image is in use.
  const std::span<const std::byte> image(reinterpret_cast<const std::byte*>(file.data()), file.size());
  struct Case {
    const char* What;
    std::int64_t Before;              // bytes read before, through the buffer
    std::vector<std::int64_t> Sizes;  // of the pieces
  };
  const Case cases[] = {
      {"all within the buffer", 10, {5, 100, 3}},
      {"a piece across the buffer's end and one past the file's", 10, {5, 70000, 3, 100, 200000}},
      {"after a read that emptied the buffer", 65536, {1, 4096, 7}},
      {"from the start, the last piece ending with the file", 0, {100000, 99999, 1}},
  };
  for (bool fromImage : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (fromImage ? ", image" : ", file"));
      TLaheyFile F;
      ASSERT_TRUE(fromImage ? F.OpenImage(image, "f") : F.OpenRead(dir.file("f")));
      // A limit of 0 does not rule the call out for an image: ReadScattered below still has to
      // fill three or five pieces from it.
      if (fromImage) {
        EXPECT_EQ(F.ScatterLimit(), 0);
      } else {
#ifndef _WIN32
        EXPECT_GE(F.ScatterLimit(), 3);
#endif
      }
      // This read moves the position so that the scattered read starts part way through. With
      // Before at 0 it asks for nothing and must return 0.
      Bytes first(static_cast<std::size_t>(c.Before));
      ASSERT_EQ(F.Read(first.data(), c.Before), c.Before);
      std::vector<Bytes> bufs;
      std::vector<TPieceOut> pieces;
      std::int64_t total = 0;
      for (std::int64_t s : c.Sizes) {
        // The 0xEE fill marks bytes that the read never reached.
        bufs.emplace_back(static_cast<std::size_t>(s), 0xEE);
        total += s;
      }
      // Each piece points into a buffer of bufs, so bufs must be complete before this loop and
      // keep its sizes until the checks are done.
      for (Bytes& b : bufs) pieces.push_back({b.data(), static_cast<std::int64_t>(b.size())});
      // The end of the file caps the count. In the second case the pieces hold 270108 bytes but
      // only 199990 remain after the first 10, so the last piece gets 129882 bytes and keeps its
      // fill in the other 70118.
      const std::int64_t want = std::min<std::int64_t>(total, static_cast<std::int64_t>(size) - c.Before);
      ASSERT_EQ(F.ReadScattered(pieces.data(), static_cast<int>(pieces.size())), want);
      EXPECT_EQ(F.Position(), c.Before + want);
      // Every byte that arrived is the file's, in order; the rest untouched.
      std::int64_t at = c.Before;
      for (const Bytes& b : bufs)
        for (std::uint8_t v : b) {
          const std::uint8_t expect = at < static_cast<std::int64_t>(size) ? file[static_cast<std::size_t>(at)] : 0xEE;
          ASSERT_EQ(v, expect) << "at file offset " << at;
          ++at;
        }
      // Reading carries on from there.
      std::uint8_t next[3] = {};
      // At the end of the file rest is 0, and the read must then return 0 instead of failing.
      const std::int64_t rest = std::min<std::int64_t>(3, static_cast<std::int64_t>(size) - F.Position());
      const std::int64_t pos = F.Position();
      ASSERT_EQ(F.Read(next, 3), rest);
      for (std::int64_t i = 0; i < rest; ++i) EXPECT_EQ(next[i], file[static_cast<std::size_t>(pos + i)]);
    }
  }
}

TEST(ReadScattered, WritersHaveNone) {
  testutil::TempDir dir;
  TLaheyFile F;
  ASSERT_TRUE(F.Create(dir.file("w")));
  EXPECT_EQ(F.ScatterLimit(), 0);
  std::uint8_t b[4];
  TPieceOut piece{b, 4};
  // An image also reports a limit of 0 but can be read; a file being written has to refuse with an
  // exception.
  EXPECT_THROW(F.ReadScattered(&piece, 1), RecFileIOError);
}

}  // namespace
