// Faults from outside the library: a disk that fills at any point of a
// write, places where no file can be made, and files that change between
// the framing check and the read or under an open reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harfile/build.h"
#include "harfile/history.h"
#include "harfile/matrices.h"
#include "harfile/readfile.h"
#include "harfile/strings.h"
#include "harfile/writefile.h"
#include "recfile/recbuf.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;

namespace {

constexpr const char* NoSpace = "cannot write to disk (probably no space)";

class Modules : public ::testing::Environment {
 public:
  void SetUp() override { StartModules(); }
  void TearDown() override { StopModules(); }
};
const auto* const kModules = ::testing::AddGlobalTestEnvironment(new Modules);

std::vector<std::string> Listing(const std::string& Dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Where each record of a file starts (the offset of its leading marker) and
// how long its data is; read with an independent walk over the markers.
struct RecordAt {
  std::size_t Offset, Length;
};
std::vector<RecordAt> RecordsOf(const Bytes& File) {
  std::vector<RecordAt> out;
  const bool lahey = !File.empty() && File[0] == LaheyLeadByte;
  std::size_t pos = lahey ? 1 : 0;
  while (pos < File.size()) {
    std::size_t len = 0, lead = 4;
    if (lahey) {
      const int nextra = File[pos] & 3;
      lead = static_cast<std::size_t>(nextra) + 1;
      for (int i = nextra; i >= 0; --i) len = len * 256 + File[pos + static_cast<std::size_t>(i)];
      len >>= 2;
    } else {
      len = static_cast<std::size_t>(LoadI32(File.data() + pos));
    }
    const std::size_t trail =
        lahey ? static_cast<std::size_t>(RecLenBytes(static_cast<std::int64_t>(len + lead))) : 4;
    out.push_back({pos, len});
    pos += lead + len + trail;
  }
  return out;
}

// Offset of the name record of header Name in a written file.
std::size_t NameRecordAt(const Bytes& File, const std::string& Name) {
  for (const RecordAt& r : RecordsOf(File)) {
    const std::size_t data = r.Offset + (File[0] == LaheyLeadByte ? 1 : 4);
    if (r.Length == 4 && std::string(File.begin() + static_cast<std::ptrdiff_t>(data),
                                     File.begin() + static_cast<std::ptrdiff_t>(data + 4)) == Name)
      return r.Offset;
  }
  ADD_FAILURE() << Name << " not in the file";
  return 0;
}

// Runs Body in a child process; returns what it reported, or a note of how
// the child ended otherwise.
std::string InChild(const std::function<std::string()>& Body) {
  std::string text;
  if (!testutil::InChild(Body, text)) return "child ended abnormally: " + text;
  return text;
}

TPStrVec Vec(std::int32_t N, const std::string& Text) {
  TPStrVec V = nullptr;
  std::string err;
  EXPECT_TRUE(AllocPStrVec(V, N, err)) << err;
  for (std::int32_t i = 1; i <= N; ++i) SetPStr(V[i], Text + std::to_string(i), err);
  return V;
}

// A file object with a header of every kind the writer dispatches on, each
// large enough to span more than one buffer of the writer.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    SparseThreshold = 70;  // sparse storage for arrays mostly zero
    baseline = BytesAllocated;
    ASSERT_TRUE(NewHarFile(HF, "PROG", "DATE", false, false, err)) << err;
    THeadRec* h = nullptr;
    TPStrVec v = Vec(1000, "line ");
    ASSERT_TRUE(Create1C(h, "STRS", "strings", v, 1000, 60, err)) << err;
    ASSERT_TRUE(AddHeaderNil(HF, h, err)) << err;
    ASSERT_TRUE(Create2I(h, "INTM", "integers", 100, 200, err)) << err;
    for (std::int32_t r = 1; r <= 100; ++r)
      for (std::int32_t c = 1; c <= 200; ++c) h->HeadIntArr[r][c] = r * 1000 + c;
    ASSERT_TRUE(AddHeaderNil(HF, h, err)) << err;
    AddArray("FULA", 100, 300, 1);  // every value non-zero: full storage
    AddArray("SPAR", 300, 300, 50);  // one value in 50: sparse storage
  }
  void TearDown() override {
    FreeHarData(HF, err);
    SparseThreshold = 100;
    EXPECT_EQ(BytesAllocated, baseline);
  }
  void AddArray(const char* Name, std::int32_t D1, std::int32_t D2, std::int32_t Every) {
    TInt7 d{0, 1, 1, 1, 1, 1, D2, D1};
    THeadRec* h = nullptr;
    ASSERT_TRUE(CreateUnLabelledRE(h, Name, "reals", 2, d, true, err)) << err;
    float* v = Mat7Data(h->HeadMat);
    for (std::int32_t i = 0; i < D1 * D2; i += Every) v[i] = static_cast<float>(i + 1);
    ASSERT_TRUE(AddHeaderNil(HF, h, err)) << err;
  }

  THarFile* HF = nullptr;
  std::string err;
  std::int64_t baseline = 0;
  testutil::TempDir dir;
};

// ---- writing --------------------------------------------------------------------

// The disk is made to fill at the start of every header, in the last byte
// of the file, and at the lead byte of the old framing. Each time the
// routine that met it is named, the file that was there stays as it was
// and no temporary is left behind; a file that fits exactly is written.
TEST_F(Faults, DiskFullAnywhereKeepsTheOldFile) {
  for (TFileFlavour fl : {FlavourLahey, FlavourFujitsu}) {
    SCOPED_TRACE(FlavourName(fl));
    HF->Flavour = fl;
    const std::string probe = dir.file("probe.har");
    ASSERT_TRUE(WriteHarFile(probe, "PROG", "DATE", HF, err)) << err;
    const Bytes full = testutil::ReadFileBytes(probe);
    std::filesystem::remove(probe);
    const std::string tail = " [WriteHarFile]";
    struct Case {
      std::size_t Limit;
      std::string Err;  // empty: the write succeeds
    };
    std::vector<Case> cases = {
        {NameRecordAt(full, "XXCD"), std::string(NoSpace) + " [WriteLaheyRec] [Write1CData] [WriteHead:XXCD]" + tail},
        {NameRecordAt(full, "XXHS"), std::string(NoSpace) + " [WriteLaheyRec] [Write1CData] [WriteHead:XXHS]" + tail},
        {NameRecordAt(full, "STRS"), std::string(NoSpace) + " [WriteLaheyRec] [Write1CData] [WriteHead:STRS]" + tail},
        {NameRecordAt(full, "INTM"), std::string(NoSpace) + " [WriteLaheyRec] [Write2IData] [WriteHead:INTM]" + tail},
        {NameRecordAt(full, "FULA"),
         std::string(NoSpace) + " [WriteLaheyRec] [WriteRealStart] [WriteRLData] [WriteHead:FULA]" + tail},
        {NameRecordAt(full, "SPAR") - 1,
         std::string(NoSpace) + " [WriteRecBuf] [WriteIt] [WriteRealFull] [WriteRLData] [WriteHead:FULA]" + tail},
        {full.size() - 1, std::string(NoSpace) + " [WriteRecBuf] [WriteRealSparse] [WriteRLData] [WriteHead:SPAR]" + tail},
        {full.size(), ""},
    };
    if (fl == FlavourLahey) cases.push_back({0, std::string(NoSpace) + " [CreateLaheyFile]" + tail});
    for (const Case& c : cases) {
      SCOPED_TRACE("limit " + std::to_string(c.Limit));
      const std::string target = dir.file("out.har");
      const Bytes old(300, 0xAB);
      testutil::WriteFileBytes(target, old);
      const std::string text = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{c.Limit, c.Limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("setrlimit failed");
        std::string e;
        return WriteHarFile(target, "PROG", "DATE", HF, e) ? std::string() : e;
      });
      EXPECT_EQ(text, c.Err);
      EXPECT_EQ(testutil::ReadFileBytes(target), c.Err.empty() ? full : old);
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.har"});
    }
    std::filesystem::remove(dir.file("out.har"));
  }
}

// The same in a directory without the file: a failed write creates nothing.
TEST_F(Faults, DiskFullCreatesNoFile) {
  const std::string target = dir.file("new.har");
  const std::string text = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{5000, 5000};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("setrlimit failed");
    std::string e;
    return WriteHarFile(target, "PROG", "DATE", HF, e) ? std::string() : e;
  });
  EXPECT_EQ(text, std::string(NoSpace) + " [WriteRecBuf] [Write1CData] [WriteHead:STRS] [WriteHarFile]");
  EXPECT_TRUE(Listing(dir.path()).empty());
}

// Names under which nothing can be created, even by root. A device is
// written in place, so a full device fails in the first record.
TEST_F(Faults, PlacesWhereNoFileCanBeMade) {
  struct Case {
    std::string Name, Err;
  };
  const std::string ro = dir.file("sub");
  std::filesystem::create_directory(ro);
  const Case cases[] = {
      {"/dev/null/x.har", "Can't create file: /dev/null/x.har [CreateLaheyFile] [WriteHarFile]"},
      {ro, "Can't create file: " + ro + " [CreateLaheyFile] [WriteHarFile]"},
      {ro + "/", "Can't create file: " + ro + "/ [CreateLaheyFile] [WriteHarFile]"},
      {ro + "/nothing/x.har", "Can't create file: " + ro + "/nothing/x.har [CreateLaheyFile] [WriteHarFile]"},
      {"", "Can't create file:  [CreateLaheyFile] [WriteHarFile]"},
      {"/dev/full", std::string(NoSpace) + " [WriteLaheyRec] [Write1CData] [WriteHead:XXCD] [WriteHarFile]"},
  };
  {
    testutil::ScopedCwd inDir(dir.path());  // a relative name must not leave a file here either
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      std::string e;
      EXPECT_FALSE(WriteHarFile(c.Name, "PROG", "DATE", HF, e));
      EXPECT_EQ(e, c.Err);
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"sub"});
      EXPECT_TRUE(Listing(ro).empty());
    }
  }
  // The file object is still whole: it writes afterwards.
  ASSERT_TRUE(WriteHarFile(dir.file("after.har"), "PROG", "DATE", HF, err)) << err;
}

// ---- reading ----------------------------------------------------------------------

// After the framing check said yes, the file is removed or replaced. Reading
// then fails with the text of what it finds, or reads the new file, and
// holds no memory afterwards.
TEST_F(Faults, FileReplacedAfterTheFramingCheck) {
  HF->Flavour = FlavourLahey;
  const std::string source = dir.file("source.har");
  ASSERT_TRUE(WriteHarFile(source, "PROG", "DATE", HF, err)) << err;
  const Bytes lahey = testutil::ReadFileBytes(source);
  HF->Flavour = FlavourFujitsu;
  ASSERT_TRUE(WriteHarFile(source, "PROG", "DATE", HF, err)) << err;
  const Bytes fujitsu = testutil::ReadFileBytes(source);
  // A cut inside the values of FULA, well after the records the check reads.
  const std::size_t cut = NameRecordAt(lahey, "SPAR") - 5000;

  const std::string path = dir.file("f.har");
  const std::string tags = " [ReadMoreIntoHarFile] [ReadHarFile]";
  const std::string opened = " [IsWhichLaheyFile] [OpenLaheyFile]" + tags;
  struct Case {
    const char* What;
    std::function<void()> Change;
    std::string Err;  // empty: reads, in the new framing
  };
  const Case cases[] = {
      {"removed", [&] { std::filesystem::remove(path); }, "No such file:" + path + opened},
      {"emptied", [&] { testutil::WriteFileBytes(path, {}); }, "Empty file:" + path + opened},
      {"cut short",
       [&] { testutil::WriteFileBytes(path, Bytes(lahey.begin(), lahey.begin() + static_cast<std::ptrdiff_t>(cut))); },
       "Unexpected end-of-file [FileRead] [GetLaheyRec] [GetRecBuf] [GetRLData] [ReadHeaderData:FULA]" + tags},
      {"text", [&] { testutil::WriteFileBytes(path, Bytes{'t', 'e', 'x', 't', '\n'}); },
       "File record too long" + opened},
      {"directory",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       "No such file:" + path + opened},
      {"other framing", [&] { testutil::WriteFileBytes(path, fujitsu); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove_all(path);
    testutil::WriteFileBytes(path, lahey);
    TFileFlavour fl = 9;
    ASSERT_TRUE(IsWhichLaheyFile(path, fl, err)) << err;
    ASSERT_EQ(fl, FlavourLahey);
    c.Change();
    const std::int64_t before = BytesAllocated;
    THarFile* back = nullptr;
    bool bad = false;
    std::string e;
    const bool ok = ReadHarFile(path, back, false, false, bad, e);
    if (c.Err.empty()) {
      ASSERT_TRUE(ok) << e;
      EXPECT_EQ(back->Flavour, FlavourFujitsu);
      EXPECT_EQ(back->NHeaders, 4);
      FreeHarData(back, e);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(e, c.Err);
      EXPECT_EQ(back, nullptr);
    }
    EXPECT_EQ(BytesAllocated, before);
  }
}

// A name given to a pipe with no writer, or to a device, is not a file of
// bytes: it is refused as empty at once instead of waiting for a writer. The
// reads run in a child that an alarm ends, so that a wait fails the test: a
// blocked open uses no processor time, so the limit is on the clock. Two
// minutes stand for a hang (the refusal takes microseconds); they are no
// speed goal.
TEST_F(Faults, PipesAndDevicesAreRefusedWithoutWaiting) {
  const std::string fifo = dir.file("pipe.har");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string opened = " [IsWhichLaheyFile] [OpenLaheyFile] [ReadMoreIntoHarFile] [ReadHarFile]";
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const std::string text = InChild([&] {
      ::alarm(120);
      std::string e1, e2;
      const bool is = IsLaheyFile(path, e1);
      THarFile* back = nullptr;
      bool bad = false;
      const bool read = ReadHarFile(path, back, false, false, bad, e2);
      return std::string(is ? "accepted" : e1) + "\n" + (read ? "read" : e2);
    });
    EXPECT_EQ(text, "Empty file:" + path + " [IsWhichLaheyFile]\nEmpty file:" + path + opened);
  }
}

// An open reader keeps the file it opened when the name is given to another
// file, and meets a clean end of file when the file is cut under it.
TEST_F(Faults, ChangesUnderAnOpenReader) {
  const std::string path = dir.file("r.har");
  const std::string other = dir.file("other.har");
  // A name record, a record far larger than the reader's first buffer, and
  // a last one.
  Bytes big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes file = testutil::Concat(
      {testutil::FujitsuFrame({'N', 'A', 'M', 'E'}), testutil::FujitsuFrame(big), testutil::FujitsuFrame({1, 2, 3})});
  testutil::WriteFileBytes(other, Bytes(file.size(), 0x55));
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "renamed over");
    testutil::WriteFileBytes(path, file);
    TLaheyFile F;
    TFileFlavour fl = 9;
    ASSERT_TRUE(OpenLaheyFile(F, path, fl, err)) << err;
    std::vector<std::uint8_t> buf(MaxRecLen);
    std::int32_t len = 0;
    ASSERT_TRUE(GetLaheyRec(F, buf.data(), len, fl, err)) << err;
    ASSERT_EQ(len, 4);
    if (cut) {
      ASSERT_EQ(::truncate(path.c_str(), 150000), 0);
      EXPECT_FALSE(GetLaheyRec(F, buf.data(), len, fl, err));
      EXPECT_EQ(err, "Unexpected end-of-file [FileRead] [GetLaheyRec]");
    } else {
      ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
      ASSERT_TRUE(GetLaheyRec(F, buf.data(), len, fl, err)) << err;
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), big);
      ASSERT_TRUE(GetLaheyRec(F, buf.data(), len, fl, err)) << err;
      EXPECT_EQ(len, 3);
      EXPECT_TRUE(F.Eof());
    }
    F.Close();
  }
}

}  // namespace
