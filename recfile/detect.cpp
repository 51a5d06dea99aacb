// Framing detection: which framing a file or image is written in, judged
// by reading its first records back, and opening it at its first record.
#include "recfile/recfile.h"

#include "memory/memory.h"
#include "recfile/detail/texts.h"
#include "recfile/framing.h"

namespace korvast::har {

const char* const FlavourNames[2] = {"Old Lahey", "New Fujitsu"};

namespace {

// Reads and checks up to TrialRecordCount records from the position of F;
// flavour detection of one framing. False with the text of the first failure.
bool TrialRecords(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) {
  for (int i = 1;; ++i) {
    std::int64_t len = 0, check = 0;
    if (Flavour == FlavourLahey) {
      if (!GetRecLen(F, len, check, ErrMsg)) return false;
    } else {
      std::int32_t len32 = 0;
      if (!FujiGetRecLen(F, len32, ErrMsg)) return false;
      len = len32;
    }
    if (len > MaxRecLen) {
      ErrMsg = detail::TooLongText;
      return false;
    }
    if (i == 1 && len != FirstRecLen) {
      ErrMsg = "First record not length 4";
      return false;
    }
    if (!FileRead(F, RecordBuffer, len, ErrMsg)) return false;
    if (Flavour == FlavourLahey ? !ChkRecLen(F, check, ErrMsg)
                                : !FujiChkRecLen(F, static_cast<std::int32_t>(len), ErrMsg))
      return false;
    if (F.Eof() || i == TrialRecordCount) return true;
  }
}

}  // namespace

bool IsWhichLaheyFile(const std::string& FileName, TFileFlavour& Flavour, std::string& ErrMsg) {
  return IsWhichLaheyFile(TByteSource::File(FileName), Flavour, ErrMsg);
}

bool IsWhichLaheyFile(const TByteSource& Source, TFileFlavour& Flavour, std::string& ErrMsg) {
  const std::string& FileName = Source.Name;
  Flavour = FlavourFujitsu;
  EnsureRecordBuffer();
  if (NilError(RecordBuffer, ErrMsg)) return Fail(ErrMsg, "IsWhichLaheyFile");
  TLaheyFile F;
  auto fail = [&]() {
    F.Close();
    return Fail(ErrMsg, "IsWhichLaheyFile");
  };
  if (!F.Open(Source)) {
    ErrMsg = "No such file:" + FileName;
    return fail();
  }
  if (F.Size() == 0) {
    ErrMsg = "Empty file:" + FileName;
    return fail();
  }
  std::uint8_t first = 0;
  if (!FileRead(F, &first, 1, ErrMsg)) return fail();
  if (first == LaheyLeadByte) {
    // The old framing's trial works on its own text, which the new framing's
    // trial replaces if it fails too.
    std::string trialMsg;
    if (TrialRecords(F, FlavourLahey, trialMsg)) {
      Flavour = FlavourLahey;
      F.Close();
      return true;
    }
    ErrMsg = trialMsg;
  }
  Flavour = FlavourFujitsu;
  F.Close();
  if (!F.Open(Source)) {
    ErrMsg = "Strange? No such file:" + FileName;
    return fail();
  }
  if (F.Size() == 0) {
    ErrMsg = "Strange? Empty file:" + FileName;
    return fail();
  }
  if (!TrialRecords(F, FlavourFujitsu, ErrMsg)) return fail();
  F.Close();
  return true;
}

bool OpenLaheyFile(TLaheyFile& F, const std::string& FileName, TFileFlavour& Flavour, std::string& ErrMsg) {
  return OpenLaheyFile(F, TByteSource::File(FileName), Flavour, ErrMsg);
}

bool OpenLaheyFile(TLaheyFile& F, const TByteSource& Source, TFileFlavour& Flavour, std::string& ErrMsg) {
  if (!IsWhichLaheyFile(Source, Flavour, ErrMsg)) return Fail(ErrMsg, "OpenLaheyFile");
  if (!F.Open(Source)) return FailWith(ErrMsg, "No such file:" + Source.Name, "OpenLaheyFile");
  auto fail = [&]() {
    F.Close();
    return Fail(ErrMsg, "OpenLaheyFile");
  };
  if (F.Size() == 0) {
    ErrMsg = "Empty file";
    return fail();
  }
  if (Flavour != FlavourLahey) return true;
  std::uint8_t first = 0;
  if (!FileRead(F, &first, 1, ErrMsg)) return fail();
  if (first != LaheyLeadByte) {
    ErrMsg = "Not a Lahey file";
    return fail();
  }
  return true;
}

bool IsLaheyFile(const std::string& FileName, std::string& ErrMsg) {
  return IsLaheyFile(TByteSource::File(FileName), ErrMsg);
}

bool IsLaheyFile(const TByteSource& Source, std::string& ErrMsg) {
  TFileFlavour flavour = FlavourFujitsu;
  return IsWhichLaheyFile(Source, flavour, ErrMsg);
}

}  // namespace korvast::har
