// File::salvage: a sound file reads as File::read reads it; a damaged one
// gives every header that still reads and names each stretch passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::Bytes;
using testutil::TempDir;

// GoogleTest builds a new fixture object for each test, so dir starts empty every time and the
// fixed file names below cannot meet those of another test.
class SalvageTest : public testutil::LibraryTest<testutil::Modules::All> {
 protected:
  TempDir dir;
};

// The names keep the file's order, so comparing two of these lists checks order as well as
// presence.
std::vector<std::string> Names(const File& f) {
  std::vector<std::string> out;
  for (const Header& h : f) out.push_back(h.name());
  return out;
}

// Gives the offset of the first match, or npos. The cast matters where char is signed: a byte 0xEE
// would otherwise be compared as 238 against -18 and never match.
std::size_t Find(const Bytes& b, std::string_view text) {
  const auto at = std::search(b.begin(), b.end(), text.begin(), text.end(),
                              [](std::uint8_t x, char c) { return x == static_cast<std::uint8_t>(c); });
  return at == b.end() ? std::string::npos : static_cast<std::size_t>(at - b.begin());
}

TEST_F(SalvageTest, SoundFilesReadAsTheReaderReadsThem) {
  for (const auto& entry : std::filesystem::directory_iterator(HAR_TEST_DATA_DIR)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".har") continue;
    SCOPED_TRACE(path);
    const File read = File::read(path);
    // The list starts with a stale entry, so finding it empty afterwards shows that salvage clears
    // what the caller passed in.
    std::vector<Damage> damage{{"X", 1, 1, "stale", ""}};
    const File salvaged = File::salvage(path, damage);
    EXPECT_TRUE(damage.empty());
    EXPECT_FALSE(salvaged.bad_seen());
    EXPECT_EQ(salvaged.framing(), read.framing());
    ASSERT_EQ(Names(salvaged), Names(read));
    for (const Header& h : read) {
      const Header& s = salvaged[h.name()];
      EXPECT_EQ(s.description(), h.description());
      EXPECT_EQ(s.storage(), h.storage());
      EXPECT_EQ(s.dims(), h.dims());
      switch (h.kind()) {
        case Kind::Strings:
          EXPECT_TRUE(std::ranges::equal(s.strings(), h.strings()));
          break;
        case Kind::Integers:
          EXPECT_TRUE(std::ranges::equal(s.integers(), h.integers()));
          break;
        case Kind::Reals:
          // Equal sizes must be settled first, as memcmp below reads the length of h's values from
          // both arrays.
          ASSERT_EQ(s.reals().size(), h.reals().size());
          // Comparing bytes tells 0.0 from -0.0 and lets equal NaNs match, which == on floats
          // would not. The empty case is taken first because an empty array's data pointer may be
          // null, which memcmp must not be given.
          EXPECT_TRUE(h.reals().empty() ||
                      std::memcmp(s.reals().data(), h.reals().data(), h.reals().size_bytes()) == 0);
          break;
      }
    }
    ASSERT_EQ(salvaged.history().size(), read.history().size());
  }
}

// Three headers, the middle one (or the file around it) damaged, in both
// framings: where each case leaves the reader, and what it reports.
TEST_F(SalvageTest, DamagedFilesGiveWhatStillReads) {
  // Each damage function gets the offsets of the names HDRB and HDRC in the sound bytes and the
  // length of the marker before a name record. The read list holds the headers that must survive,
  // in order.
  struct Case {
    const char* what;
    std::function<void(Bytes&, std::size_t name_b, std::size_t name_c, std::size_t marker)> damage;
    std::vector<std::string> read;
    std::string lost_name;  // empty: no name record
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"type of HDRB overwritten",
       [](Bytes& b, std::size_t at, std::size_t, std::size_t) {
         // HDRA's record holds "REFULL" too, so the search runs on a copy of the bytes from HDRB's
         // name onward, and at is added to turn the result back into an offset in b.
         const std::size_t type = at + Find(Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.end()), "REFULL");
         b[type] = 'Z';
         b[type + 1] = 'Z';
       },
       {"HDRA", "HDRC"}, "HDRB", "its description record cannot be read"},
      {"a marker of HDRB's last data record changed",
       [](Bytes& b, std::size_t, std::size_t c, std::size_t marker) { b[c - marker - 1] ^= 0x40; },
       {"HDRA", "HDRC"}, "HDRB", "its data records are damaged"},
      {"the file cut inside HDRC", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b.resize(b.size() - 10); },
       {"HDRA", "HDRB"}, "HDRC", "its data records run past the end of the file"},
      {"bytes put before HDRB",
       [](Bytes& b, std::size_t at, std::size_t, std::size_t marker) {
         // The bytes go in ahead of the marker, not between marker and name, so HDRB's own records
         // stay whole and no header is lost.
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(at - marker), 10, 0xEE);
       },
       {"HDRA", "HDRB", "HDRC"}, "", "the records here are damaged"},
      // The search for a name record looks at 64 KiB at a time: this one's
      // marker begins 2 bytes before the end of the first block looked at.
      {"64 KiB of bytes put before HDRB",
       [](Bytes& b, std::size_t at, std::size_t, std::size_t marker) {
         // The count is tied to the block size of the search: a different number of bytes would no
         // longer split the marker across two blocks.
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(at - marker), (1 << 16) - 1, 0xEE);
       },
       {"HDRA", "HDRB", "HDRC"}, "", "the records here are damaged"},
      {"the first byte changed", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b[0] ^= 0x55; },
       {"HDRA", "HDRB", "HDRC"}, "", "the records here are damaged"},
      {"the first record's marker changed", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b[1] ^= 0x55; },
       {"HDRA", "HDRB", "HDRC"}, "", "the records here are damaged"},
  };
  for (const Framing framing : {Framing::new_fujitsu, Framing::old_lahey}) {
    WriteOptions o;
    o.framing = framing;
    o.durable = false;
    // The first case looks for "REFULL", so the arrays have to be stored full.
    o.storage = Storage::full;
    const std::string sound = dir.file("sound.har");
    {
      Writer w(sound, o);
      const std::vector<float> values(300, 1.25f);
      w.add(Header::reals("HDRA", "First", {300}, values));
      w.add(Header::reals("HDRB", "Second", {3, 100}, values, {{"ROW", {"a", "b", "c"}}, {"", {}}}));
      const std::vector<std::string> strings{"one", "two"};
      w.add(Header::strings("HDRC", "Third", strings));
      w.commit();
    }
    const Bytes bytes = testutil::ReadFileBytes(sound);
    const std::size_t marker = framing == Framing::old_lahey ? 1 : 4;  // of a name record
    // Both offsets point at the name itself; the record starts marker bytes earlier. They belong
    // to the sound bytes, so they hold just until a case inserts something.
    const std::size_t b = Find(bytes, "HDRB"), c = Find(bytes, "HDRC");
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(to_string(framing)) + ": " + k.what);
      // Every case starts from a fresh copy, so the damages do not add up.
      Bytes damaged = bytes;
      k.damage(damaged, b, c, marker);
      const std::string path = dir.file("damaged.har");
      testutil::WriteFileBytes(path, damaged);
      std::vector<Damage> damage;
      const File f = File::salvage(path, damage);
      EXPECT_EQ(Names(f), k.read);
      EXPECT_EQ(f.framing(), framing);
      EXPECT_TRUE(f.bad_seen());
      // The checks below index damage[0], so a wrong count has to stop the test here.
      ASSERT_EQ(damage.size(), 1u);
      EXPECT_EQ(damage[0].name, k.lost_name);
      EXPECT_EQ(damage[0].reason, k.reason);
      EXPECT_FALSE(damage[0].detail.empty());
      EXPECT_GT(damage[0].size, 0u);
      // The bound is the size of the damaged bytes, since some cases lengthen or shorten the file.
      EXPECT_LE(damage[0].offset + damage[0].size, damaged.size());
      if (!k.lost_name.empty()) {
        // The stretch passed over begins with the marker of the lost header's name record, not
        // with the name. A name at offset 500 behind a 4-byte marker gives 496.
        EXPECT_EQ(damage[0].offset, Find(damaged, k.lost_name) - marker);
      }
      for (const std::string& n : k.read) EXPECT_EQ(f[n].description(), File::read(sound)[n].description());
    }
  }
}

TEST_F(SalvageTest, NothingReadableIsAnError) {
  // The second text is a single byte, too short to hold even one name record.
  for (const std::string& text : {std::string("not a header array file at all"), std::string(1, '\x04')}) {
    testutil::WriteFileBytes(dir.file("junk.har"), Bytes(text.begin(), text.end()));
    std::vector<Damage> damage;
    EXPECT_THROW((void)File::salvage(dir.file("junk.har"), damage), Error);
  }
  std::vector<Damage> damage;
  // No test step creates this file: a path that cannot be opened throws as well, instead of being
  // reported as damage.
  EXPECT_THROW((void)File::salvage(dir.file("absent.har"), damage), Error);
}

}  // namespace
