// The interface's errors in plain words: the translation of each kind of
// classic text a user meets, the Error that carries both texts, and every
// one-byte change of the example read back as a sentence in words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

using testutil::TempDir;

// Each row feeds one classic text through plain_words and compares the whole sentence, so a change
// in wording, quoting or file prefix fails its row.
TEST(PlainWords, EachKindOfClassicText) {
  // An empty file means the caller knows no name. The sentence then starts with the name inside
  // the classic text, as with nofile.har, or with no file prefix at all when the text has none, as
  // with "Record too Short".
  struct Case {
    std::string classic, file, words;
  };
  // Starts with a space because rows append it straight after their last word or tag.
  const std::string read = " [GetHeaderDetails] [GetHeaderRecord] [ReadHarFileIndex]";
  // A given file name wins over the one in the text: "x.har" with file "dir/x.har" yields the
  // longer path. A control byte inside a quoted storage name must come out as the visible
  // characters \x01, not as the raw byte.
  const std::vector<Case> cases = {
      {"No such file:nofile.har [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]", "", "nofile.har: no such file"},
      {"No such file:x.har [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]", "dir/x.har", "dir/x.har: no such file"},
      {"File record too long [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]", "notes.txt",
       "notes.txt: not a header array file"},
      {"Empty file:e.har [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]", "", "e.har: the file is empty"},
      {"At header INTM\r\nUnexpected end-of-file [FileRead] [GetLaheyRec] [GetRecBuf]" + read, "example.har",
       "example.har: header \"INTM\" is damaged (its data records are cut short)"},
      {"Record too Short 4/16 [GetRecBuf] [GetHarStrings] [Get1CData] [ReadHeaderData:XXCR] [ReadHarFileIndex]", "",
       "header \"XXCR\" is damaged (its data records are cut short)"},
      {"Bad details at header \"XXCD\"\r\nUnrecognized Storage Method: F\x01LL [GetIntsExpected] [GetDesc]" + read, "",
       "header \"XXCD\" is damaged (its storage \"F\\x01LL\" is not known)"},
      {"Bad details at header \"P018\"\r\nUnrecognized Data Type RM [GetIntsExpected] [GetDesc]" + read, "",
       "header \"P018\" is damaged (its type \"RM\" is not known)"},
      {"At header 1MAR\r\nArray size (16777219*2*4*2) too large: max is 268435455 elements" + read, "",
       "header \"1MAR\" is damaged (its size 16777219*2*4*2 is over the limit of 268435455 values)"},
      {"At header CSTL\r\nSetsToRead mismatch [GetOrgREData] [GetREData]" + read, "",
       "header \"CSTL\" is damaged (its set and element labels are damaged)"},
      {"At header CSTL\r\nsomething new [GetREData]" + read, "", "header \"CSTL\" is damaged (it cannot be read)"},
      {"Bad details at header \"CSTL\"\r\n [GetHeaderRecord] [ReadHarFileIndex]", "",
       "header \"CSTL\" is damaged (it cannot be read)"},
      {"Bad RecLenCheck value [FujiChkRecLen] [SkipHead] [GetHead] [GetHeaderRecord] [ReadHarFileIndex]", "d.har",
       "d.har: the file is damaged (the lengths at the two ends of a record differ)"},
      {"Can't create file: /no/dir/x.har [CreateLaheyFile] [Writer]", "", "/no/dir/x.har: cannot create the file"},
      {"cannot write to disk (probably no space) [WriteRecBuf] [OutputFile]", "",
       "cannot write to the disk (it may be full)"},
      {"Out of Memory [SafeGetMem] [ReadHeaderData:1MAR] [ReadIndexedHeaderData]", "", "out of memory"},
      // The interface's own texts keep their words, without the tags.
      {"Header \"NONE\" not found [File]", "", "header \"NONE\" not found"},
      {"NDim>7 [CheckHead]", "", "NDim>7"},
      {"Header::reals_into: room for 2 values [Header]", "", "Header::reals_into: room for 2 values"},
      {"header name: byte 3 is not UTF-8", "", "header name: byte 3 is not UTF-8"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed classic text tells which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(plain_words(c.classic, c.file), c.words) << c.classic;
}

TEST(PlainWords, ErrorsOfTheInterfaceCarryBothTexts) {
  TempDir dir;
  // Nothing creates this file, so opening it has to fail.
  const std::string missing = dir.file("nofile.har");
  try {
    (void)File::open(missing);
    // The expectations sit in the handler, so without this line an open that throws nothing would
    // pass unnoticed.
    ADD_FAILURE() << "a missing file opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": no such file");
    EXPECT_EQ(e.classic(), "No such file:" + missing + " [IsWhichLaheyFile] [OpenLaheyFile] [ReadHarFileIndex]");
    EXPECT_EQ(e.file(), missing);
  }
  const std::string text = "a line of text\r\n";
  // The span covers the 16 characters of the text without its terminating null.
  try {
    (void)File::read(std::as_bytes(std::span(text.data(), text.size())));
    ADD_FAILURE() << "a text read as a file";
  } catch (const Error& e) {
    // Bytes read from memory have no path, so "<image>" takes the place of the file name.
    EXPECT_EQ(std::string(e.what()), "<image>: not a header array file");
    EXPECT_NE(e.classic().find("[IsWhichLaheyFile]"), std::string::npos) << e.classic();
  }
  // A copy keeps both texts; an error named by the classic text alone names its file.
  const Error made("Can't create file: out.har [CreateLaheyFile] [Writer]");
  const Error copy = made;
  EXPECT_EQ(copy.classic(), made.classic());
  EXPECT_EQ(copy.file(), "out.har");
  EXPECT_STREQ(copy.what(), "out.har: cannot create the file");
  // Only a file's name is picked out of the classic text; the quoted header name X must not be
  // mistaken for one.
  EXPECT_EQ(Error("Header \"X\" not found [File]").file(), "");
}

// Every one-byte change of the example that fails to read says, in one
// line without tags, which header is damaged and how, or that the file is
// damaged or not a header array file: the table covers what a reader meets.
TEST(PlainWords, EveryDamageOfTheExampleIsNamed) {
  const testutil::Bytes example = testutil::ReadFileBytes(testutil::DataFile("../../examples/example.har"));
  // ASSERT stops the test here, since a missing or short example would leave the loop little or
  // nothing to damage.
  ASSERT_GT(example.size(), 1000u);
  int failed = 0;
  for (std::size_t at = 0; at < example.size(); ++at) {
    // 0xff inverts all eight bits and 0x01 only the lowest, so 0x20 becomes 0xdf, then 0x21.
    // Neither can leave a byte as it was.
    for (const unsigned char flip : {0xffu, 0x01u}) {
      // A fresh copy for each flip keeps exactly one byte different from the example; changes must
      // not pile up.
      testutil::Bytes damaged = example;
      damaged[at] = static_cast<unsigned char>(damaged[at] ^ flip);
      try {
        // A change that still reads, for instance one that merely alters a stored value, is no
        // failure and is passed over.
        const File f = File::read(std::as_bytes(std::span(damaged.data(), damaged.size())));
        (void)f;
      } catch (const Error& e) {
        ++failed;
        const std::string w = e.what();
        // Line breaks and "[" are what the classic texts use between their parts and to open tags,
        // so finding one means classic text leaked into the sentence.
        EXPECT_EQ(w.find_first_of("\r\n["), std::string::npos) << w;
        const bool named = w.starts_with("<image>: header \"") || w == "<image>: not a header array file" ||
                           w.starts_with("<image>: the file is damaged (");
        EXPECT_TRUE(named) << w << "\n" << e.classic();
        // This is the fallback wording for a header detail that plain_words does not recognise, as
        // for "something new" in the first test. Meeting it here means a kind of damage lacks its
        // own words.
        EXPECT_EQ(w.find("(it cannot be read)"), std::string::npos) << e.classic();
      }
    }
  }
  // The checks above run only when a read throws, so this keeps the test from passing with hardly
  // any of them made. Both flips of a byte count separately.
  EXPECT_GT(failed, 100);
}

}  // namespace
