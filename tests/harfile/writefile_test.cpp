// Writing whole files: WriteHead, FillBlankSetNames and WriteHarFile, with
// the order on disk, the checks made before any file is created, and the
// replacement of the target only after a complete write.
#include "harfile/writefile.h"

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
#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

using testutil::Bytes;
using testutil::MakePStrVec;

namespace {

// Googletest owns the registered environment and sets it up before the first test runs.
const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::All));

// The records of a file of either framing, without their markers.
std::vector<Bytes> Records(const Bytes& File) {
  std::vector<Bytes> out;
  // The framing is recognised by the first byte. Lahey files have one lead byte before the first
  // record; in the other framing the first record starts at 0.
  const bool lahey = !File.empty() && File[0] == LaheyLeadByte;
  std::size_t pos = lahey ? 1 : 0;
  while (pos < File.size()) {
    std::size_t len = 0, lead = 4, trail = 4;
    if (lahey) {
      // The low two bits of the first marker byte give the number of further marker bytes. The
      // marker is little-endian, so the loop starts at its last byte, and the shift drops the two
      // bits. For example 91 01 has one extra byte and the value 401, and 401 >> 2 is a length of
      // 100.
      const int nextra = File[pos] & 3;
      lead = static_cast<std::size_t>(nextra) + 1;
      for (int i = nextra; i >= 0; --i) len = len * 256 + File[pos + static_cast<std::size_t>(i)];
      len >>= 2;
      // The width of the closing marker depends on the length plus the opening marker, so it can
      // differ from the width of the opening one.
      trail = static_cast<std::size_t>(RecLenBytes(static_cast<std::int64_t>(len + lead)));
    } else {
      len = static_cast<std::size_t>(LoadI32(File.data() + pos));
    }
    // A record that runs past the end of the file fails the test, and the records found so far are
    // returned.
    if (pos + lead + len + trail > File.size()) {
      ADD_FAILURE() << "cut record at " << pos;
      break;
    }
    out.emplace_back(File.begin() + static_cast<std::ptrdiff_t>(pos + lead),
                     File.begin() + static_cast<std::ptrdiff_t>(pos + lead + len));
    // The closing marker is stepped over without comparing its value.
    pos += lead + len + trail;
  }
  return out;
}

// Header names in the order of the file.
std::vector<std::string> NamesOnDisk(const std::string& Path) {
  std::vector<std::string> names;
  // A name is recognised purely by its record size of 4 bytes.
  for (const Bytes& r : Records(testutil::ReadFileBytes(Path)))
    if (r.size() == 4) names.emplace_back(r.begin(), r.end());
  return names;
}

// The data type of the description record that follows header Name.
std::string TypeOnDisk(const std::string& Path, const std::string& Name) {
  // Name has to be given as it stands on disk, padded to 4 characters, such as "AB  ". The type is
  // in bytes 4 and 5 of the next record, after four leading bytes. An unknown name gives an empty
  // string.
  auto recs = Records(testutil::ReadFileBytes(Path));
  for (std::size_t i = 0; i + 1 < recs.size(); ++i)
    if (recs[i].size() == 4 && std::string(recs[i].begin(), recs[i].end()) == Name)
      return std::string(recs[i + 1].begin() + 4, recs[i + 1].begin() + 6);
  return "";
}

std::vector<std::string> Listing(const std::string& Dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before tests compare them.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a new header object and a temporary directory. Headers added through the helpers
// are freed with HF, so tests do not free them. Table tests call TearDown and SetUp themselves
// between cases, which renews HF but keeps the directory.
class WriteFile : public ::testing::Test {
 public:
  void SetUp() override {
    SparseThreshold = 100;
    std::string err;
    ASSERT_TRUE(NewHarFile(HF, "PROG", "DATE", false, false, err)) << err;
  }
  // The two globals are put back because they outlive the fixture and would change how later tests
  // write.
  void TearDown() override {
    std::string err;
    FreeHarData(HF, err);
    SparseThreshold = 100;
    ForceDefaultFlavour = false;
  }

  // Ownership passes along: the vector goes to the header in Create1C, and the header goes to HF
  // in AddHeaderNil.
  void AddStrings(const char* Name, std::vector<std::string> S, std::int32_t Len = 12) {
    THeadRec* H = nullptr;
    TPStrVec v = MakePStrVec(S);
    std::string err;
    ASSERT_TRUE(Create1C(H, Name, "strings", v, static_cast<std::int32_t>(S.size()), Len, err)) << err;
    ASSERT_TRUE(AddHeaderNil(HF, H, err)) << err;
  }
  // An unlabelled real array of the given sizes (file order), values 1, 2, ...
  THeadRec* AddArray(const char* Name, std::vector<std::int32_t> Dims) {
    // Sizes are stored from the back: the first file size is at index 7 and the second at index 6,
    // so {3, 4} puts 3 in d[7].
    const TInt7 d = testutil::HeaderDims(Dims);
    THeadRec* H = nullptr;
    std::string err;
    EXPECT_TRUE(CreateUnLabelledRE(H, Name, "reals", static_cast<std::int32_t>(Dims.size()), d, true, err)) << err;
    // An array with a size of 0 has no values and a null data pointer, so there is nothing to
    // fill.
    if (float* v = Mat7Data(H->HeadMat))
      for (std::int64_t i = 0; i < Mat7ElmCount(d); ++i) v[i] = static_cast<float>(i + 1);
    // AddHeaderNil takes H over, so the address is copied first. HF still owns the header; the
    // returned pointer is for changing or inspecting it.
    THeadRec* kept = H;
    EXPECT_TRUE(AddHeaderNil(HF, H, err)) << err;
    return kept;
  }
  bool Write(const std::string& Path, std::string& Err, std::string_view Date = "DATE") {
    return WriteHarFile(Path, "PROG", Date, HF, Err);
  }

  THarFile* HF = nullptr;
  testutil::TempDir dir;
};

// ---- WriteHead and FillBlankSetNames ---------------------------------------

TEST_F(WriteFile, WriteHeadFailures) {
  // The same array is spoiled and repaired one field at a time, and the last call must succeed
  // once everything is restored.
  TLaheyFile F;
  std::string err;
  ASSERT_TRUE(CreateLaheyFile(F, dir.file("h.har"), FlavourFujitsu, err));
  EXPECT_FALSE(WriteHead(F, nullptr, FlavourFujitsu, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [WriteHead:]");
  THeadRec* h = AddArray("ABCD", {3, 4});
  h->HeadType = "2R";
  EXPECT_FALSE(WriteHead(F, h, FlavourFujitsu, err));
  EXPECT_EQ(err, "unknown header type: \"2R\" [WriteHead:ABCD]");
  h->HeadType = "RE";
  // Index 7 holds the first size, 3, so the values now claim 4 while the header still says 3.
  h->HeadMat.Dims[7] = 4;  // values that no longer match the sizes
  EXPECT_FALSE(WriteHead(F, h, FlavourFujitsu, err));
  EXPECT_EQ(err, "HeadMat.Dims<>OrigDims [WriteRealStart] [WriteRLData] [WriteHead:ABCD]");
  h->HeadMat.Dims[7] = 3;
  // Unlabelled: through WriteHead alone it goes to the file as "RL".
  ASSERT_TRUE(WriteHead(F, h, FlavourFujitsu, err)) << err;
  // Closed before the file is read back, so that what was written has reached the disk.
  ASSERT_TRUE(F.CloseChecked());
  EXPECT_EQ(TypeOnDisk(dir.file("h.har"), "ABCD"), "RL");
}

// StName[i] belongs to the size at index 8 - i, so StName[1] takes 100 and StName[3] takes 5. A
// name of blanks counts as unnamed, while "REG" is kept although its size is 7.
TEST(FillBlankSetNamesTest, NamesUnnamedSetsBySize) {
  TOrgREData R{};
  R.acdim = 3;
  R.StName[2] = "REG";
  R.StName[3] = "   ";
  TInt7 dims{0, 1, 1, 1, 1, 5, 7, 100};  // file sizes 100, 7, 5
  FillBlankSetNames(R, dims);
  EXPECT_EQ(R.StName[1].str(), "Unk100");
  EXPECT_EQ(R.StName[2].str(), "REG");
  EXPECT_EQ(R.StName[3].str(), "Unk5");
  EXPECT_EQ(R.StName[4].str(), "");  // beyond acdim
  EXPECT_TRUE(R.stknow);
  dims[7] = 2000000000;
  // The first call filled this name, and names that are present are kept, so it has to be emptied.
  // "Unk2000000000" has 13 characters, one more than fits.
  R.StName[1].clear();
  FillBlankSetNames(R, dims);
  EXPECT_EQ(R.StName[1].str(), "Unk200000000");  // cut to 12 characters
}

// ---- order on disk and contents ------------------------------------------------

TEST_F(WriteFile, FixedOrderOnDisk) {
  // Headers are added in a mixed order to show the order of writing: XXCD, XXCR and XXHS, then the
  // other XX headers, then the rest, the last two groups in the order they were added. XXFF is
  // left out both as an ordinary header and from its own slot.
  AddStrings("ZZ01", {"z"});
  AddStrings("XXAB", {"x"});
  THeadRec* ab = AddArray("ab", {3, 4});
  AddStrings("XXFF", {"never"});
  AddStrings("XXAC", {"y"});
  TPStrVec v = MakePStrVec({"never either"});
  std::string err;
  ASSERT_TRUE(Create1C(HF->XXFFHead, "XXFF", "ff", v, 1, 12, err)) << err;
  const std::string path = dir.file("o.har");
  ASSERT_TRUE(Write(path, err)) << err;
  EXPECT_EQ(NamesOnDisk(path), (std::vector<std::string>{"XXCD", "XXCR", "XXHS", "XXAB", "XXAC", "ZZ01", "AB  "}));

  // An unlabelled array goes out labelled with the sets Unk3 and Unk4.
  EXPECT_EQ(TypeOnDisk(path, "AB  "), "RE");
  // Writing fills the set names into the header in memory too, not just into the file.
  EXPECT_EQ(ab->OrgRE.StName[1].str(), "Unk3");
  EXPECT_EQ(ab->OrgRE.StName[2].str(), "Unk4");
  THarFile* back = nullptr;
  bool bad = false;
  ASSERT_TRUE(ReadHarFile(path, back, false, false, bad, err)) << err;
  EXPECT_EQ(PStrVecAt(back->XXCDHead->HeadStrings, 1), "at DATE");
  EXPECT_EQ(PStrVecAt(back->XXCRHead->HeadStrings, 1), "PROG");
  EXPECT_EQ(back->XXFFHead, nullptr);
  // The lookup finds "AB" for the header added as "ab", which is stored in upper case and padded
  // to four characters.
  const THeadRec* r = back->Headers[static_cast<std::size_t>(FindHeader(back, "AB"))];
  EXPECT_EQ(r->OrgRE.RDelst[1], 'u');
  EXPECT_EQ(r->SetNames[7].str(), "");  // read back as unnamed
  // The values count up from 1, so the last of the 3 * 4 values is 12.
  EXPECT_EQ(Mat7Data(r->HeadMat)[11], 12.0f);
  FreeHarData(back, err);
}

// Replaces the history that NewHarFile sets up with one of no strings. The length stays 60, since
// WriteHarFile refuses another one.
TEST_F(WriteFile, EmptyHistoryLeftOut) {
  AddStrings("ZZ01", {"z"});
  std::string err;
  TPStrVec none = nullptr;
  ASSERT_TRUE(Create1C(HF->XXHSHead, "XXHS", "File History", none, 0, 60, err)) << err;
  ASSERT_TRUE(Write(dir.file("o.har"), err)) << err;
  EXPECT_EQ(NamesOnDisk(dir.file("o.har")), (std::vector<std::string>{"XXCD", "XXCR", "ZZ01"}));
}

TEST_F(WriteFile, Flavours) {
  AddStrings("ZZ01", {"z"});
  std::string err;
  ASSERT_TRUE(Write(dir.file("new.har"), err)) << err;  // a new file object: new framing
  // The first record is a name of 4 bytes, so the file starts with the low byte of its 4-byte
  // length.
  EXPECT_EQ(testutil::ReadFileBytes(dir.file("new.har"))[0], 4);
  HF->Flavour = FlavourLahey;
  ASSERT_TRUE(Write(dir.file("old.har"), err)) << err;
  EXPECT_EQ(testutil::ReadFileBytes(dir.file("old.har"))[0], LaheyLeadByte);
  ForceDefaultFlavour = true;
  ASSERT_TRUE(Write(dir.file("forced.har"), err)) << err;
  // The forced flavour is also stored in HF, replacing the Lahey choice made above. The output
  // then equals the first file byte for byte.
  EXPECT_EQ(HF->Flavour, DefaultFlavour);
  EXPECT_EQ(testutil::ReadFileBytes(dir.file("forced.har")), testutil::ReadFileBytes(dir.file("new.har")));
}

TEST_F(WriteFile, WrittenTwiceDiffersOnlyInDate) {
  AddArray("ABCD", {5, 2});
  AddStrings("ZZ01", {"z"});
  std::string err;
  // The two dates have the same number of characters, so file positions agree. Putting the second
  // date over the first occurrence of the first must make the files identical, which also shows
  // that writing once does not alter what is written next.
  ASSERT_TRUE(Write(dir.file("1.har"), err, "Monday")) << err;
  ASSERT_TRUE(Write(dir.file("2.har"), err, "Friday")) << err;
  Bytes one = testutil::ReadFileBytes(dir.file("1.har"));
  const Bytes two = testutil::ReadFileBytes(dir.file("2.har"));
  const std::string day = "Monday";
  auto at = std::search(one.begin(), one.end(), day.begin(), day.end());
  ASSERT_NE(at, one.end());
  const std::string other = "Friday";
  std::copy(other.begin(), other.end(), at);
  EXPECT_EQ(one, two);
}

// ---- refusals before any file is created -------------------------------------

TEST_F(WriteFile, RefusedBeforeAnyFile) {
  struct Case {
    const char* What;
    // Changes the freshly set up fixture so that exactly one check should refuse it.
    std::function<void(WriteFile&)> Spoil;
    std::string Text;
  };
  // ZZ01 is added first, so the two ABCD headers are at positions 2 and 3; the case of their
  // letters does not keep them apart. Likewise "COM" and "COM " are one set, here with 2 and 3
  // elements. The array with a size of 0 has no values to write.
  const std::vector<Case> cases = {
      {"history of length 70",
       [](WriteFile& t) {
         std::string e;
         TPStrVec v = MakePStrVec({"h"});
         Create1C(t.HF->XXHSHead, "XXHS", "File History", v, 1, 70, e);
       },
       "History strings are of length 70 should be 60. [WriteHarFile]"},
      {"two headers ABCD",
       [](WriteFile& t) {
         t.AddStrings("ABCD", {"a"});
         t.AddStrings("abcd", {"b"});
       },
       "Header \"ABCD\" appears twice, at positions 2 and 3 [WriteHarFile]"},
      {"array without values",
       [](WriteFile& t) { t.AddArray("ABCD", {2, 1, 1, 1, 1, 1, 0}); },
       "HeadMat.Root=nil [WriteRealStart] [WriteRLData] [WriteHead:ABCD] [WriteHarFile]"},
      {"one set, two sizes",
       [](WriteFile& t) {
         THeadRec* h = t.AddArray("ABCD", {2, 3});
         SetDimSet(h, 1, "COM", MakePStrVec({"a", "b"}));
         SetDimSet(h, 2, "COM ", MakePStrVec({"a", "b", "c"}));
       },
       "Set COM has 2 different sizes in same header [WriteOrgREData] [WriteRealStart] [WriteRLData] "
       "[WriteHead:ABCD] [WriteHarFile]"},
      {"unknown type",
       [](WriteFile& t) { t.AddArray("ABCD", {2})->HeadType = "2R"; },
       "unknown header type: \"2R\" [WriteHead:ABCD] [WriteHarFile]"},
      {"strings of length 0",
       [](WriteFile& t) { t.AddStrings("ABCD", {"a"}, 0); },
       "LenString<=0 [Write1CData] [WriteHead:ABCD] [WriteHarFile]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case needs a new HF, or the fault of the previous case would be reported again.
    TearDown();
    SetUp();
    AddStrings("ZZ01", {"z"});  // written first if the checks came late
    c.Spoil(*this);
    std::string err;
    EXPECT_FALSE(Write(dir.file("never.har"), err));
    EXPECT_EQ(err, c.Text);
    // The directory is shared by the cases, so it must still be empty after each one, without a
    // target or any temporary file.
    EXPECT_TRUE(Listing(dir.path()).empty());
  }
}

// The checks of every kind run before the target is created: with a target
// that cannot be created, the header's own refusal is what is reported.
TEST_F(WriteFile, EveryKindIsCheckedBeforeTheTargetIsCreated) {
  struct Case {
    const char* What;
    std::function<void(WriteFile&)> Spoil;
    std::string Text;
  };
  // Headers are numbered from 1, so index NHeaders is the one added last.
  auto last = [](WriteFile& t) { return t.HF->Headers[static_cast<std::size_t>(t.HF->NHeaders)]; };
  auto matrix = [](WriteFile& t, std::int32_t Rows) {
    THeadRec* m = nullptr;
    std::string e;
    ASSERT_TRUE(Create2I(m, "INTM", "ints", 3, 4, e)) << e;
    // The storage stays 3 by 4 while the header claims another number of rows, as when 5 * 4
    // values are asked of 3 * 4.
    m->NRows = Rows;
    ASSERT_TRUE(AddHeaderNil(t.HF, m, e)) << e;
  };
  const std::vector<Case> cases = {
      {"negative count of strings", [&](WriteFile& t) { t.AddStrings("ABCD", {"a"}), last(t)->NStrings = -1; },
       "NStrings<0 (-1) [Write1CData] [WriteHead:ABCD] [WriteHarFile]"},
      {"matrix smaller than its sizes", [&](WriteFile& t) { matrix(t, 5); },
       "Matrix size 5*4 > the 3*4 it holds [Write2IData] [WriteHead:INTM] [WriteHarFile]"},
      {"negative matrix size", [&](WriteFile& t) { matrix(t, -1); },
       "Matrix size -1*4 < 0 [Write2IData] [WriteHead:INTM] [WriteHarFile]"},
      {"real values that do not match the sizes", [&](WriteFile& t) { t.AddArray("ABCD", {2, 3})->HeadMat.Dims[7] = 4; },
       "HeadMat.Dims<>OrigDims [WriteRealStart] [WriteRLData] [WriteHead:ABCD] [WriteHarFile]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TearDown();
    SetUp();
    c.Spoil(*this);
    std::string err;
    // The directory "missing" does not exist. If the target were created first, the error would be
    // about the file and not about the header.
    EXPECT_FALSE(Write(dir.file("missing/never.har"), err));
    EXPECT_EQ(err, c.Text);
  }
}

// ---- the target is replaced only by a complete file ------------------------------

TEST_F(WriteFile, FailingHeaderLeavesTargetUntouched) {
  AddArray("ABCD", {100, 100});
  THeadRec* m = nullptr;
  std::string err;
  ASSERT_TRUE(Create2I(m, "INTM", "ints", 3, 4, err));
  // The sizes given must be those of Create2I; the header keeps its sizes but loses its values.
  FreeLongIntArr(m->HeadIntArr, 3, 4, err);  // a matrix without values
  ASSERT_TRUE(AddHeaderNil(HF, m, err));
  const std::string target = dir.file("out.har");
  const Bytes old = testutil::Hex("01 02 03");
  testutil::WriteFileBytes(target, old);
  EXPECT_FALSE(Write(target, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [Write2IData] [WriteHead:INTM] [WriteHarFile]");
  EXPECT_EQ(testutil::ReadFileBytes(target), old);
  // Besides the old contents, the directory must be as before, with no partly written file left in
  // it.
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.har"});
}

using testutil::InChild;

TEST_F(WriteFile, DiskFullMidwayLeavesTargetUntouched) {
  AddArray("ABCD", {100, 100});  // 40,000 bytes of values
  const std::string target = dir.file("out.har");
  // Longer than the limit set below and filled with one byte value, so a target that was cut or
  // partly overwritten would differ.
  const Bytes old(50000, 0xAB);
  testutil::WriteFileBytes(target, old);
  std::string text;
  // Run in a child process, because the file size limit and the ignored signal would otherwise
  // stay in force for the remaining tests.
  ASSERT_TRUE(InChild(
      [&] {
        // By default this signal ends the process. When it is ignored, the write past the limit
        // fails with an error that WriteHarFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{20000, 20000};  // no file may grow past 20,000 bytes
        ::setrlimit(RLIMIT_FSIZE, &lim);
        std::string err;
        return Write(target, err) ? std::string("succeeded") : err;
      },
      text));
  // The tags show that the failure came while the values were being written, after the checks had
  // passed: 40,000 bytes of values cannot fit under the limit of 20,000.
  EXPECT_EQ(text,
            "cannot write to disk (probably no space) [WriteRecBuf] [WriteIt] [WriteRealFull] [WriteRLData] "
            "[WriteHead:ABCD] [WriteHarFile]");
  EXPECT_EQ(testutil::ReadFileBytes(target), old);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.har"});
}

TEST_F(WriteFile, UnwritableDirectory) {
  AddStrings("ZZ01", {"z"});
  std::string err;
  EXPECT_FALSE(Write(dir.file("missing/x.har"), err));
  EXPECT_EQ(err, "Can't create file: " + dir.file("missing/x.har") + " [CreateLaheyFile] [WriteHarFile]");
  EXPECT_FALSE(Write("", err));
  EXPECT_EQ(err, "Can't create file:  [CreateLaheyFile] [WriteHarFile]");

  // A directory others may read but not write; root becomes "nobody" to meet
  // it. A new file cannot be made there, nor can a file this user may not
  // write be replaced; a writable file is written in place.
  const std::string ro = dir.file("ro");
  // The child may run as another user, who must be able to pass through the temporary directory to
  // reach the one below it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  const Bytes old = testutil::Hex("AA BB");
  testutil::WriteFileBytes(ro + "/old.har", old);
  testutil::WriteFileBytes(ro + "/locked.har", old);
  // The modes are set explicitly because the umask can remove bits when a file is created.
  ASSERT_EQ(::chmod((ro + "/old.har").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((ro + "/locked.har").c_str(), 0444), 0);
  // Writable again however the test ends, so that the directory can be removed.
  struct WritableAgain {
    std::string Dir;
    ~WritableAgain() { ::chmod(Dir.c_str(), 0755); }
  } writableAgain{ro};
  // Must follow the creation of the two files, which needs write permission on the directory.
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  std::string text;
  ASSERT_TRUE(InChild(
      [&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // do it. A user other than root keeps their identity; the modes above restrict them too.
        // The change cannot be undone, hence the child process.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("setuid failed");
        std::string out;
        for (const char* name : {"/new.har", "/locked.har", "/old.har"}) {
          std::string e;
          out += (Write(ro + name, e) ? std::string("succeeded") : e) + "\n";
        }
        return out;
      },
      text));
  // One line for each name, in the order of the loop: new and locked are refused, and old is
  // written.
  EXPECT_EQ(text, "Can't create file: " + ro + "/new.har [CreateLaheyFile] [WriteHarFile]\nCan't create file: " + ro +
                      "/locked.har [CreateLaheyFile] [WriteHarFile]\nsucceeded\n");
  EXPECT_EQ(testutil::ReadFileBytes(ro + "/locked.har"), old);
  EXPECT_EQ(NamesOnDisk(ro + "/old.har"), (std::vector<std::string>{"XXCD", "XXCR", "XXHS", "ZZ01"}));
  // Neither the refused writes nor the write in place may leave another file behind.
  EXPECT_EQ(Listing(ro), (std::vector<std::string>{"locked.har", "old.har"}));
}

TEST_F(WriteFile, ReplacementKeepsModeAndFollowsLinks) {
  AddStrings("ZZ01", {"z"});
  std::string err;
  const std::string target = dir.file("t.har");
  testutil::WriteFileBytes(target, testutil::Hex("00"));
  // A mode that differs from the one a new file gets below, so the check shows it was carried over
  // from the old target.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(Write(target, err)) << err;
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Drops the file type bits and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(NamesOnDisk(target).size(), 4u);

  // A known umask makes the expected mode certain: 0666 without the bits of 022 is 0644. The
  // previous mask is put back straight after the write.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(Write(dir.file("fresh.har"), err)) << err;
  ::umask(mask);
  ASSERT_EQ(::stat(dir.file("fresh.har").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Through a link the file it points to is replaced; the link stays.
  ASSERT_EQ(::symlink("t.har", dir.file("link.har").c_str()), 0);
  ASSERT_TRUE(Write(dir.file("link.har"), err, "LINKDATE")) << err;
  // lstat looks at the link itself, while stat would follow it and could not tell whether the link
  // had been replaced.
  ASSERT_EQ(::lstat(dir.file("link.har").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const Bytes t = testutil::ReadFileBytes(target);
  EXPECT_NE(std::search(t.begin(), t.end(), std::begin("LINKDATE"), std::end("LINKDATE") - 1), t.end());
  // Also shows that the three successful writes left no temporary file behind.
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"fresh.har", "link.har", "t.har"}));
}

}  // namespace
