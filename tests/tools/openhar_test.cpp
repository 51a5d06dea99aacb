// OpenHarFile's four outcomes with their console lines, and the end-of-run
// pause.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "harfile/harfile.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/testutil.h"
#include "tools/lib/openhar.h"

using namespace korvast::har;

using namespace testutil;

namespace {

// Each test drives OpenHarFile through Open and then checks four things: the result, the console
// text in Out, the error text in ErrMsg and the file left in HF. These members are shared, so a
// test that opens more than once has to reset Out between calls.
class OpenHarTest : public LibraryTest<Modules::All> {
 protected:
  void TearDown() override {
    // Frees a file the test left in HF, with ScratchErrMsg taking any error text. After a refused
    // open HF is null, so this call has to accept null too.
    FreeHarData(HF, ScratchErrMsg);
    LibraryTest::TearDown();
  }

  // Runs OpenHarFile on Name, keeping its console lines in Out.
  bool Open(const std::string& Name) { return OpenHarFile(HF, Name, Out, ErrMsg); }

  THarFile* HF = nullptr;
  std::ostringstream Out;
  // Starts non-empty so that a test can tell an ErrMsg left alone from one that was cleared.
  std::string ErrMsg = "left from before";
  TempDir Dir;
};

// One "1C" header with no strings, in the new framing: name record,
// description record (2, NStrings 0, LenString 1), one data record.
Bytes EmptyStringHeader(const std::string& Name4, const std::string& Type = "1C") {
  // Type goes into the description record alone, so an unknown one such as "XY" leaves the framing
  // and the other records well formed.
  return Framed(FlavourFujitsu, {Str(Name4), DescRec(Type, "FULL", "", {2, 0, 1}), StrRec(1, 0, {}, 1)});
}

TEST_F(OpenHarTest, MissingFileIsReportedAndLeavesErrMsgAlone) {
  const std::string Name = Dir.file("nothing.har");
  EXPECT_FALSE(Open(Name));
  EXPECT_EQ(Out.str(), "Input file \"" + Name + "\" does not exist.\n");
  EXPECT_EQ(ErrMsg, "left from before");
  EXPECT_EQ(HF, nullptr);
}

TEST_F(OpenHarTest, FilesThatAreNotRecordFilesAreRejected) {
  const std::string Name = Dir.file("not.har");
  struct Case {
    Bytes Content;
    std::string Reason;  // the record layer's reason, not shown
  };
  // Read as the leading length of a record in the new framing, the letters "just" would give about
  // 1.95 billion, against a file of 35 bytes.
  for (const Case& C : {Case{Bytes{}, "Empty file:" + Name + " [IsWhichLaheyFile]"},
                        Case{Str("just some text, not framed records\n"), "File record too long [IsWhichLaheyFile]"}}) {
    const Bytes& Content = C.Content;
    SCOPED_TRACE(Content.size());
    WriteFileBytes(Name, Content);
    // Without this the second case would be compared with the lines of both cases.
    Out.str("");
    EXPECT_FALSE(Open(Name));
    EXPECT_EQ(Out.str(), "Input file \"" + Name + "\" is not a Header Array file.\n");
    EXPECT_EQ(HF, nullptr);
    EXPECT_EQ(ErrMsg, C.Reason);
  }
}

TEST_F(OpenHarTest, ReadFailureShowsTheLibraryText) {
  // A header whose description record names an unknown data type.
  const std::string Name = Dir.file("bad.har");
  WriteFileBytes(Name, EmptyStringHeader("ABCD", "XY"));
  EXPECT_FALSE(Open(Name));
  EXPECT_EQ(HF, nullptr);
  // The match is exact, including the CR LF after the header name and the order of the bracketed
  // routine names, so renaming a routine in that chain changes this text.
  EXPECT_EQ(ErrMsg,
            "Bad details at header \"ABCD\"\r\nUnrecognized Data Type XY [GetIntsExpected] [GetDesc] "
            "[GetHeaderDetails] [GetHeaderRecord] [ReadMoreIntoHarFile] [ReadHarFile]");
  EXPECT_EQ(Out.str(), "Error reading input file \"" + Name + "\". Error message is:\n" + ErrMsg + "\n");
}

TEST_F(OpenHarTest, TooManyHeadersIsAReadFailure) {
  Bytes File;
  // One header more than the limit. The expected text below spells the limit out as 8000, so it
  // has to change along with MaxHeaders.
  for (int i = 0; i < MaxHeaders + 1; ++i) {
    // 100 + i % 900 stays within 100..999, which keeps each name at four characters. Names repeat:
    // i = 0 and i = 900 both give "H100", and the expected error is still the count.
    const Bytes H = EmptyStringHeader(std::string("H").append(std::to_string(100 + i % 900)));
    File.insert(File.end(), H.begin(), H.end());
  }
  const std::string Name = Dir.file("many.har");
  WriteFileBytes(Name, File);
  EXPECT_FALSE(Open(Name));
  EXPECT_EQ(HF, nullptr);
  EXPECT_EQ(Out.str(), "Error reading input file \"" + Name +
                           "\". Error message is:\n"
                           "Too many headers: max is 8000 [ReadMoreIntoHarFile] [ReadHarFile]\n");
}

TEST_F(OpenHarTest, OpensEitherFramingAndNamesIt) {
  struct Case {
    const char* File;
    TFileFlavour Flavour;
    const char* Name;
  };
  for (const Case& C : {Case{"example-lahey.har", FlavourLahey, "Old Lahey"},
                        Case{"example-fujitsu.har", FlavourFujitsu, "New Fujitsu"}}) {
    SCOPED_TRACE(C.File);
    const std::string Name = DataFile(C.File);
    Out.str("");
    ASSERT_TRUE(Open(Name)) << ErrMsg;
    EXPECT_EQ(Out.str(), "Opened HAR file " + Name + "     flavour: " + C.Name + "\n");
    ASSERT_NE(HF, nullptr);
    EXPECT_EQ(HF->Flavour, C.Flavour);
    EXPECT_GT(FindHeader(HF, "CSTL"), 0);
    // Released inside the loop because the next pass opens another file into the same HF.
    EXPECT_TRUE(FreeHarData(HF, ErrMsg));
  }
}

TEST_F(OpenHarTest, AFailingConsoleRaisesAnIOError) {
  const std::string Name = Dir.file("nothing.har");
  // With badbit set the "does not exist" line cannot be written. That has to surface as an
  // exception, since a plain false would look like an ordinary missing file.
  Out.setstate(std::ios::badbit);
  EXPECT_THROW(Open(Name), RecFileIOError);
}

TEST(WaitForReturnTest, WithoutADebuggerNeitherWritesNorReads) {
  std::istringstream In("first\nsecond\n");
  std::ostringstream Out;
  WaitForReturnIf(false, In, Out);
  EXPECT_EQ(Out.str(), "");
  // Position 0 shows that not even one character was consumed.
  EXPECT_EQ(In.tellg(), 0);
}

TEST(WaitForReturnTest, UnderADebuggerAsksAndReadsOneLine) {
  std::istringstream In("first\nsecond\n");
  std::ostringstream Out;
  WaitForReturnIf(true, In, Out);
  EXPECT_EQ(Out.str(), "press return to close DOS window\n");
  std::string Rest;
  std::getline(In, Rest);
  // The pause takes "first" with its newline and no more, so the next read starts at the second
  // line.
  EXPECT_EQ(Rest, "second");
}

// Console output is buffered: lines are not flushed one by one, and the
// pause flushes its question before it waits for input.
TEST(ConsoleTest, LinesStayBufferedUntilThePauseFlushesBeforeReading) {
  struct CountingBuf : std::stringbuf {
    int Syncs = 0;
    // Flushing an ostream calls sync() on its buffer, so Syncs counts the flushes.
    int sync() override {
      ++Syncs;
      return std::stringbuf::sync();
    }
  } OutBuf;
  // Input that notes how many flushes the output had seen when it was read.
  struct NotingIn : std::streambuf {
    const CountingBuf* Seen = nullptr;
    // -1 means not read yet; it also makes underflow() supply its line just once.
    int SyncsAtRead = -1;
    char Line[2] = {'x', '\n'};
    int_type underflow() override {
      if (SyncsAtRead >= 0) return traits_type::eof();
      SyncsAtRead = Seen->Syncs;
      // Both characters become available at once, so reading up to the newline needs no second
      // underflow().
      setg(Line, Line, Line + 2);
      return traits_type::to_int_type(Line[0]);
    }
  } InBuf;
  InBuf.Seen = &OutBuf;
  std::ostream Out(&OutBuf);
  std::istream In(&InBuf);
  for (int i = 0; i < 100; ++i) WriteConsoleLine(Out, "line");
  // A flush per line, as std::endl does, would give 100 here.
  EXPECT_EQ(OutBuf.Syncs, 0);
  WaitForReturnIf(true, In, Out);
  // Exactly one flush came before the first read: the one that shows the question.
  EXPECT_EQ(InBuf.SyncsAtRead, 1);
  FlushConsole(Out);
  // The pause's flush plus this explicit one; a further flush after reading would make it 3.
  EXPECT_EQ(OutBuf.Syncs, 2);
  Out.setstate(std::ios::badbit);
  EXPECT_THROW(FlushConsole(Out), RecFileIOError);
}

}  // namespace
