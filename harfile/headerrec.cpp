// Reading the next header record (name, description, label records) and
// deriving the completed fields of a header record.
#include "harfile/headerrec.h"

#include "harfile/description.h"
#include "harfile/setlabels.h"
#include "recfile/recbuf.h"

namespace korvast::har {

namespace {

const char CRLF[] = "\r\n";

std::string MatrixDimsText(std::int32_t NRows, std::int32_t NCols) {
  return std::to_string(NRows) + "*" + std::to_string(NCols);
}

std::string TooLargeText(const std::string& Dims) {
  // The limit tested in this file and the limit of the array module must agree; changing one alone
  // stops the build.
  static_assert(MaxRealElements == MaxMat7Elements);
  return ArrayTooLargeText(Dims);
}

// The sizes of a real array as read: no size may be negative (the count of
// dimensions in use does not look at every slot) and the whole array stays
// within the element limit. Sizes of 0 are allowed.
bool CheckRealDims(THeadRec& H, std::string& ErrMsg) {
  // Comes first because it sets OrigNDim, which the text for a too large array uses.
  if (!FindNDim(H.OrigDims, H.OrigNDim, ErrMsg)) return false;
  for (int s = 1; s <= 7; ++s)
    if (H.OrigDims[s] < 0) {
      // All seven sizes are shown, as the negative one may lie outside the dimensions counted in
      // OrigNDim.
      ErrMsg = "Dimension < 0 (" + DimsText(H.OrigDims, 7) + ")";
      return false;
    }
  // Meaningful only once negative sizes are ruled out: two of them would multiply to a positive
  // count. A size of 0 makes the count 0, which passes.
  if (Mat7ElmCount(H.OrigDims) > MaxRealElements) {
    ErrMsg = TooLargeText(DimsText(H.OrigDims, H.OrigNDim));
    return false;
  }
  return true;
}

bool CheckMatrixDims(const THeadRec& H, std::string& ErrMsg) {
  if (H.NRows < 0 || H.NCols < 0) {
    ErrMsg = "Dimension < 0 (" + MatrixDimsText(H.NRows, H.NCols) + ")";
    return false;
  }
  // Widened before multiplying, since 100000 by 100000 is 10000000000 and does not fit in 32 bits.
  // Passing this test also means the count fits the 32-bit NElements later.
  if (static_cast<std::int64_t>(H.NRows) * H.NCols > MaxRealElements) {
    ErrMsg = TooLargeText(MatrixDimsText(H.NRows, H.NCols));
    return false;
  }
  return true;
}

}  // namespace

// Each byte outside 32..126 becomes one blank, then both ends are trimmed; blanks inside stay. A
// tab, "GDP", a nul and "data" give "GDP data".
std::string CleanDesc(std::string_view S) {
  std::string r(S);
  for (char& c : r) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) c = ' ';
  }
  const auto first = r.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const auto last = r.find_last_not_of(' ');
  return r.substr(first, last - first + 1);
}

// A description that cannot be read is not fatal: the result is true with
// GoodDetails false. Every later failure (sizes, label records, completion)
// is fatal and carries "At header" and the name.
bool GetHeaderDetails(TLaheyFile& F, const THeadName& Name, TFileFlavour Flavour, bool& GoodDetails,
                      std::string& ErrMsg, THeadRec* Header) {
  // Wraps whatever ErrMsg holds at the time of the call, so the reason must be in place before
  // this runs.
  auto Fatal = [&]() {
    ErrMsg = "At header " + Name.str() + CRLF + ErrMsg + " [GetHeaderDetails]";
    return false;
  };
  GoodDetails = false;
  if (NilError(Header, ErrMsg)) return Fatal();
  // The record is overwritten next without releasing what its pointers refer to, so Header must
  // not own any vectors or arrays on entry.
  ErrMsg.clear();
  *Header = THeadRec{};
  TDescInts Ints{};
  THeadRec& H = *Header;

  if (F.Eof()) {
    ErrMsg = "unexpected end of file";
    return true;
  }
  H.HeadName = Name;
  // Unused dimensions must be 1 and not 0, or the product of the sizes would vanish.
  for (int s = 1; s <= 7; ++s) H.OrigDims[s] = 1;
  if (!GetDesc(F, H.HeadType, H.Storage, H.HeadDesc, Ints, Flavour, ErrMsg)) {
    // Called only to add the tag; its false is dropped on purpose, because an unreadable
    // description is reported through GoodDetails.
    Fail(ErrMsg, "GetHeaderDetails");
    return true;
  }
  // Says only that the description was read. The checks below can still fail, and then the false
  // result is what counts.
  GoodDetails = true;

  const THeadKind Kind = HeadKind(H.HeadType);
  switch (Kind) {
    case THeadKind::Strings:
      H.OrigNDim = 1;
      H.NStrings = Ints[1];
      H.LenString = Ints[2];
      break;
    case THeadKind::RealPlain:
    case THeadKind::RealLabelled:
      // Turns file order into header order: Ints[1], the first file dimension, goes to slot 7 and
      // Ints[7] to slot 1. Ints[0] is the count and is not a size.
      for (int k = 1; k <= 7; ++k) H.OrigDims[DimSlot(k)] = Ints[k];
      if (!CheckRealDims(H, ErrMsg)) return Fatal();
      if (Kind == THeadKind::RealLabelled &&
          !GetREData(F, H.OrgRE, H.OrigNDim, H.OrigDims, H.SetElements, H.SetNames, Flavour, ErrMsg))
        return Fatal();
      break;
    case THeadKind::Integers:
    case THeadKind::RealMatrix:
      H.NRows = Ints[1];
      H.NCols = Ints[2];
      if (!CheckMatrixDims(H, ErrMsg)) return Fatal();
      break;
    case THeadKind::Unknown:
      ErrMsg = "Unrecognized Data Type " + H.HeadType.str();
      return Fatal();
  }
  if (!CompleteHeaderRecord(Header, ErrMsg)) return Fatal();
  return true;
}

// True with Found set means Header is filled; true without it means the end of the file or no
// further name. False is an error, with the reason in ErrMsg.
bool GetHeaderRecord(TLaheyFile& F, bool& Found, bool& BadSeen, TFileFlavour Flavour, bool SkipBad,
                     std::string& ErrMsg, THeadRec* Header) {
  // Cleared once, outside the loop, so that a header skipped on the way is still reported when a
  // later good one is found.
  BadSeen = false;
  for (;;) {
    Found = false;
    bool GoodDetails = false;
    ErrMsg.clear();
    if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "GetHeaderRecord");
    if (F.Eof()) return true;
    THeadName Name("    ");
    bool NameFound = false;
    if (!GetHead(F, Name, NameFound, Flavour, ErrMsg)) return Fail(ErrMsg, "GetHeaderRecord");
    if (!NameFound) return true;
    // Fatal errors end the search even when SkipBad is set; only an unreadable description can be
    // skipped.
    if (!GetHeaderDetails(F, Name, Flavour, GoodDetails, ErrMsg, Header)) return Fail(ErrMsg, "GetHeaderRecord");
    if (GoodDetails) {
      Found = true;
      return true;
    }
    BadSeen = true;
    // With SkipBad the loop goes round again and GetHead looks for the next name from where the
    // failed read left F.
    if (!SkipBad) {
      ErrMsg = "Bad details at header \"" + Name.str() + "\"" + CRLF + ErrMsg;
      return Fail(ErrMsg, "GetHeaderRecord");
    }
  }
}

// Running it again on a completed header gives the same fields.
bool CompleteHeaderRecord(THeadRec* Header, std::string& ErrMsg) {
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, "CompleteHeaderRecord");
  THeadRec& H = *Header;
  H.HeadName = NormHeadName(H.HeadName.view());
  H.HeadDesc = CleanDesc(H.HeadDesc.view());
  if (HeadKind(H.HeadType) == THeadKind::RealPlain && !TurnRLtoRE(Header, ErrMsg))
    return Fail(ErrMsg, "CompleteHeaderRecord");

  // The kind is taken afresh, since TurnRLtoRE may just have changed HeadType.
  switch (HeadKind(H.HeadType)) {
    case THeadKind::Strings:
      H.OrigNDim = 1;
      H.DimText = std::to_string(H.NStrings) + " length " + std::to_string(H.LenString);
      H.DimTextShort = H.DimText.view();
      break;
    case THeadKind::RealLabelled:
      if (H.OrigNDim < 0 || H.OrigNDim > 7)
        return FailWith(ErrMsg, "OrigNDim out of range 0 to 7: " + std::to_string(H.OrigNDim),
                        "CompleteHeaderRecord");
      H.NElements = Product7(H.OrigDims);
      H.DimText = LabelledDimsText(H.OrigDims, H.SetNames, H.OrigNDim, false);
      H.DimTextShort = LabelledDimsText(H.OrigDims, H.SetNames, H.OrigNDim, true);
      // An empty description takes the coefficient name, and a "?" from either source then becomes
      // blank, so the order of these two lines matters. On a second run CleanDesc empties that
      // blank, CoeffName gives "?" again and the result is the same.
      if (H.HeadDesc.empty()) H.HeadDesc = H.OrgRE.CoeffName.view();
      if (H.HeadDesc == "?") H.HeadDesc = " ";
      break;
    case THeadKind::Integers:
    case THeadKind::RealMatrix:
      // Clears sizes left by an earlier run, as the branches below set only the slots they need.
      for (int s = 1; s <= 7; ++s) H.OrigDims[s] = 1;
      H.NElements = static_cast<std::int32_t>(static_cast<std::int64_t>(H.NRows) * H.NCols);
      H.OrigNDim = 1;
      // A size of 1 is dropped: 3 by 4 gives two dimensions, slot 7 = 3, slot 6 = 4 and "3*4"; 1
      // by 5 and 5 by 1 both give slot 7 = 5 and "5"; 1 by 1 leaves every slot 1. A size of 0 is
      // kept, so 0 by 4 gives "0*4".
      if (H.NRows != 1 && H.NCols != 1) {
        H.OrigNDim = 2;
        H.OrigDims[7] = H.NRows;
        H.OrigDims[6] = H.NCols;
        H.DimText = MatrixDimsText(H.NRows, H.NCols);
      } else if (H.NRows == 1 && H.NCols != 1) {
        H.OrigDims[7] = H.NCols;
        H.DimText = std::to_string(H.NCols);
      } else if (H.NRows != 1) {
        H.OrigDims[7] = H.NRows;
        H.DimText = std::to_string(H.NRows);
      } else {
        H.DimText = "1";
      }
      H.DimTextShort = H.DimText.view();
      break;
    case THeadKind::RealPlain:  // TurnRLtoRE leaves "RE"
    case THeadKind::Unknown:
      return FailWith(ErrMsg, "Unrecognized Header Type \"" + H.HeadType.str() + "\"", "CompleteHeaderRecord");
  }
  return true;
}

}  // namespace korvast::har
