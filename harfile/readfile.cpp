// Reading a whole header array file into a file object, and the values of
// one header of an indexed file.
#include "harfile/readfile.h"

#include <algorithm>
#include <vector>

#include "harfile/build.h"
#include "harfile/detail/guards.h"
#include "harfile/headerrec.h"
#include "harfile/history.h"
#include "harfile/layout.h"
#include "harfile/matrices.h"
#include "harfile/realread.h"
#include "harfile/realwrite.h"
#include "harfile/setlabels.h"
#include "harfile/strings.h"

namespace korvast::har {

namespace {

using detail::HarFileGuard;
using detail::HeadGuard;

// Where the data records of a header that starts them at DataPos end when
// they are laid out as the writers lay them out, or -1 when that layout is
// not known from the header alone (only full real arrays have one).
std::int64_t LaidOutDataEnd(const THeadRec& H, TFileFlavour Flavour, std::int64_t DataPos) {
  if (HeadKind(H.HeadType) != THeadKind::RealLabelled || !(H.Storage == "FULL")) return -1;
  const std::int64_t size = RealFullDataSize(FileDims(H), Flavour);
  return size < 0 ? -1 : DataPos + size;
}

// Whether the search for the next name, started at Pos, ends there: a name
// record at Pos, or the end of the file exactly at Pos.
bool NameRecordAt(TLaheyFile& F, std::int64_t Pos, TFileFlavour Flavour) {
  F.Seek(Pos);
  if (F.Eof()) return Pos == F.Size();
  std::string err;
  char name[layout::NameRecSize];
  if (Flavour != FlavourLahey) {
    std::int32_t len = 0;
    return FujiGetRecLen(F, len, err) && len == layout::NameRecSize && FileRead(F, name, len, err) &&
           FujiChkRecLen(F, len, err);
  }
  std::int64_t len = 0, check = 0;
  return GetRecLen(F, len, check, err) && len == layout::NameRecSize && FileRead(F, name, len, err) &&
         ChkRecLen(F, check, err);
}

// Whether the search for the next name, started where F is, steps over
// records (none of them a name record) to exactly End.
bool RecordsReach(TLaheyFile& F, std::int64_t End, TFileFlavour Flavour) {
  std::string err;
  for (;;) {
    const std::int64_t pos = F.Position();
    if (pos == End) return true;
    if (pos > End || F.Eof()) return false;
    if (Flavour != FlavourLahey) {
      std::int32_t len = 0;
      if (!FujiGetRecLen(F, len, err) || len == layout::NameRecSize) return false;
      F.Seek(F.Position() + len);
      if (!FujiChkRecLen(F, len, err)) return false;
    } else {
      std::int64_t len = 0, check = 0;
      if (!GetRecLen(F, len, check, err) || len == layout::NameRecSize) return false;
      F.Seek(F.Position() + len + RecLenBytes(check));  // as SkipHead: the trailing marker unread
    }
  }
}

// Reads headers until the end of the file; the header in hand is released
// by its guard whatever happens. With an Index, the ordinary headers are
// left without their values: Index gets where their data records begin.
// The search for the next name starts where the writers' layout puts the
// end of those records when a name record (or the end of the file) is
// there, with one read, and otherwise steps over the records by their
// markers, one read each.
bool ReadAllHeaders(TLaheyFile& F, THarFile& HF, TFileFlavour Flavour, bool SkipBad, bool& BadSeen,
                    THarIndex* Index, std::string& ErrMsg) {
  // The data position of the last header when the search for the next name
  // started where that header's layout ends. Should that search meet a fault
  // (or a header to skip), the layout is not trusted: the search starts
  // again at the data records and steps over them.
  std::int64_t retryFrom = -1;
  enum class TStep { Placed, End, Failed };
  auto step = [&](bool AfterLayout) {
    THeadRec* h = nullptr;
    HeadGuard guard{h};
    if (!NewHeadRec(h, ErrMsg)) return TStep::Failed;
    bool found = false;
    bool bad = false;
    if (!GetHeaderRecord(F, found, bad, Flavour, SkipBad, ErrMsg, h)) return TStep::Failed;
    if (bad && AfterLayout) return TStep::Failed;
    if (bad) BadSeen = true;
    // No further header: the search for a name record ran to the end.
    if (!found) return TStep::End;
    THeadRec** slot = HistorySlot(HF, h->HeadName);
    const std::int64_t dataPos = F.Position();
    std::int64_t dataEnd = -1;
    if (Index == nullptr || slot != nullptr) {
      if (!ReadHeaderData(F, h, Flavour, ErrMsg)) return TStep::Failed;
    } else {
      // What ReadHeaderData leaves besides the values: the type as read, and
      // a "2R" matrix shown as the real array it becomes.
      h->OrigType = h->HeadType;
      if (HeadKind(h->HeadType) == THeadKind::RealMatrix && !TurnRLtoRE(h, ErrMsg)) return TStep::Failed;
      dataEnd = LaidOutDataEnd(*h, Flavour, dataPos);
      if (dataEnd >= 0 && !NameRecordAt(F, dataEnd, Flavour)) dataEnd = -1;
      F.Seek(dataEnd >= 0 ? dataEnd : dataPos);
    }
    if (slot != nullptr) {
      FreeHead(*slot, ScratchErrMsg);  // met a second time: the later one wins
      *slot = h;
    } else {
      if (HF.NHeaders >= MaxHeaders) {
        ErrMsg = TooManyHeadersText();
        return TStep::Failed;
      }
      HF.NHeaders++;
      HF.Headers[static_cast<std::size_t>(HF.NHeaders)] = h;
      if (Index != nullptr) Index->push_back({h, dataPos, dataEnd});
    }
    h = nullptr;  // placed: the file object owns it now
    retryFrom = dataEnd >= 0 ? dataPos : -1;
    return TStep::Placed;
  };
  while (!F.Eof()) {
    const std::int64_t from = retryFrom;
    retryFrom = -1;
    switch (step(from >= 0)) {
      case TStep::Placed:
        break;
      case TStep::End:
        return true;
      case TStep::Failed:
        if (from < 0) return false;
        F.Seek(from);
        Index->back().DataEnd = -1;
        break;
    }
  }
  return true;
}

}  // namespace

THeadRec** HistorySlot(THarFile& HF, const THeadName& Name) {
  if (Name == "XXCD") return &HF.XXCDHead;
  if (Name == "XXCR") return &HF.XXCRHead;
  if (Name == "XXHS") return &HF.XXHSHead;
  if (Name == "XXFF") return &HF.XXFFHead;
  return nullptr;
}

bool ReadHarFile(const std::string& FileName, THarFile*& HF, bool DoSort, bool SkipBad, bool& BadSeen,
                 std::string& ErrMsg) {
  return ReadHarFile(TByteSource::File(FileName), HF, DoSort, SkipBad, BadSeen, ErrMsg);
}

bool ReadHarFile(std::span<const std::byte> Image, const std::string& DisplayName, THarFile*& HF, bool DoSort,
                 bool SkipBad, bool& BadSeen, std::string& ErrMsg) {
  return ReadHarFile(TByteSource::Memory(Image, DisplayName), HF, DoSort, SkipBad, BadSeen, ErrMsg);
}

bool ReadHarFile(const TByteSource& Source, THarFile*& HF, bool DoSort, bool SkipBad, bool& BadSeen,
                 std::string& ErrMsg) {
  BadSeen = false;
  // A non-nil pointer is refused with the allocator's text and left alone.
  THarFile* fresh = HF;
  if (!NewHarFileObject(fresh, ErrMsg)) return Fail(ErrMsg, "ReadHarFile");
  HF = fresh;
  HarFileGuard guard{HF};
  if (!ReadMoreIntoHarFile(Source, HF, DoSort, SkipBad, BadSeen, ErrMsg)) return Fail(ErrMsg, "ReadHarFile");
  MoveXXToFront(HF);
  guard.Armed = false;
  return true;
}

bool ReadMoreIntoHarFile(const std::string& FileName, THarFile* HF, bool DoSort, bool SkipBad, bool& BadSeen,
                         std::string& ErrMsg) {
  return ReadMoreIntoHarFile(TByteSource::File(FileName), HF, DoSort, SkipBad, BadSeen, ErrMsg);
}

bool ReadMoreIntoHarFile(const TByteSource& Source, THarFile* HF, bool DoSort, bool SkipBad, bool& BadSeen,
                         std::string& ErrMsg) {
  ErrMsg.clear();
  BadSeen = false;
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, "ReadMoreIntoHarFile");
  TLaheyFile F;
  TFileFlavour flavour = FlavourFujitsu;
  if (!OpenLaheyFile(F, Source, flavour, ErrMsg)) return Fail(ErrMsg, "ReadMoreIntoHarFile");
  HF->Flavour = flavour;
  if (!ReadAllHeaders(F, *HF, flavour, SkipBad, BadSeen, nullptr, ErrMsg) || !CompleteHarFile(HF, DoSort, ErrMsg)) {
    F.Close();
    return Fail(ErrMsg, "ReadMoreIntoHarFile");
  }
  F.Close();
  return true;
}

bool ReadHarFileIndex(TLaheyFile& F, const std::string& FileName, THarFile*& HF, THarIndex& Index, bool DoSort,
                      bool SkipBad, bool& BadSeen, std::string& ErrMsg) {
  return ReadHarFileIndex(F, TByteSource::File(FileName), HF, Index, DoSort, SkipBad, BadSeen, ErrMsg);
}

bool ReadHarFileIndex(TLaheyFile& F, const TByteSource& Source, THarFile*& HF, THarIndex& Index, bool DoSort,
                      bool SkipBad, bool& BadSeen, std::string& ErrMsg) {
  constexpr const char* Tag = "ReadHarFileIndex";
  ErrMsg.clear();
  BadSeen = false;
  Index.clear();
  THarFile* fresh = HF;
  if (!NewHarFileObject(fresh, ErrMsg)) return Fail(ErrMsg, Tag);
  HF = fresh;
  HarFileGuard guard{HF};
  TFileFlavour flavour = FlavourFujitsu;
  if (!OpenLaheyFile(F, Source, flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  HF->Flavour = flavour;
  if (!ReadAllHeaders(F, *HF, flavour, SkipBad, BadSeen, &Index, ErrMsg) || !CompleteHarFile(HF, DoSort, ErrMsg)) {
    Index.clear();
    F.Close();
    return Fail(ErrMsg, Tag);
  }
  MoveXXToFront(HF);
  guard.Armed = false;
  return true;
}

bool ReadIndexedHeaderData(TLaheyFile& F, std::int64_t DataPos, THeadRec* Header, TFileFlavour Flavour,
                           std::string& ErrMsg) {
  return ReadIndexedHeaderData(F, THarIndexEntry{Header, DataPos, -1}, Header, Flavour, ErrMsg);
}

bool ReadIndexedHeaderData(TLaheyFile& F, const THarIndexEntry& Entry, THeadRec* Header, TFileFlavour Flavour,
                           std::string& ErrMsg) {
  const std::int64_t DataPos = Entry.DataPos;
  constexpr const char* Tag = "ReadIndexedHeaderData";
  if (NilError(Header, ErrMsg)) return Fail(ErrMsg, Tag);
  if (NotNilError(Header->HeadMat.Root, ErrMsg) || NotNilError(Header->HeadIntArr, ErrMsg) ||
      NotNilError(Header->HeadStrings, ErrMsg))
    return Fail(ErrMsg, Tag);
  // The values are read into a copy that owns nothing else, as the header
  // was when its data records were reached; only they are handed over.
  THeadRec* work = nullptr;
  HeadGuard guard{work};
  if (!NewHeadRec(work, ErrMsg)) return Fail(ErrMsg, Tag);
  *work = *Header;
  work->SetElements = {};
  work->HeadMat = TMat7{};
  work->HeadType = Header->OrigType;
  F.Seek(DataPos);
  if (!ReadHeaderData(F, work, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  if (Entry.DataEnd >= 0 && !RecordsReach(F, Entry.DataEnd, Flavour))
    return FailWith(ErrMsg,
                    "Data records of " + Header->HeadName.str() + " do not end at " + std::to_string(Entry.DataEnd) +
                        ", where the next header was taken to start",
                    Tag);
  Header->HeadMat = work->HeadMat;
  Header->HeadIntArr = work->HeadIntArr;
  Header->HeadStrings = work->HeadStrings;
  work->HeadMat = TMat7{};
  work->HeadIntArr = nullptr;
  work->HeadStrings = nullptr;
  return true;
}

namespace {

// The data records read end where the index says the next header starts.
bool RecordsEndAtEntry(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header, TFileFlavour Flavour,
                       std::string& ErrMsg) {
  if (Entry.DataEnd < 0 || RecordsReach(F, Entry.DataEnd, Flavour)) return true;
  return FailWith(ErrMsg,
                  "Data records of " + Header.HeadName.str() + " do not end at " + std::to_string(Entry.DataEnd) +
                      ", where the next header was taken to start",
                  "ReadIndexedHeaderData");
}

// Reads the data records of Entry's header with Read(), failing as
// ReadIndexedHeaderData does; Undo() clears what was read on a failure.
template <typename ReadRecords, typename UndoRead>
bool ReadIndexedWith(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header, TFileFlavour Flavour,
                     std::string& ErrMsg, ReadRecords Read, UndoRead Undo) {
  constexpr const char* Tag = "ReadIndexedHeaderData";
  F.Seek(Entry.DataPos);
  if (!Read()) {
    Undo();
    Fail(ErrMsg, "ReadHeaderData:" + Header.HeadName.str());
    return Fail(ErrMsg, Tag);
  }
  if (!RecordsEndAtEntry(F, Entry, Header, Flavour, ErrMsg)) {
    Undo();
    return false;
  }
  return true;
}

}  // namespace

bool ReadIndexedSparseEntries(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                              TFileFlavour Flavour, std::vector<TSparseEntry>& Entries, std::int64_t& NBad,
                              std::string& ErrMsg) {
  Entries.clear();
  NBad = 0;
  if (HeadKind(Header.OrigType) != THeadKind::RealLabelled || !(Header.Storage == "SPSE"))
    return FailWith(ErrMsg, "Header " + Header.HeadName.str() + " is not a real array in sparse storage",
                    "ReadIndexedSparseEntries");
  return ReadIndexedWith(
      F, Entry, Header, Flavour, ErrMsg, [&] { return GetRLSparseEntries(F, Header, Flavour, Entries, NBad, ErrMsg); },
      [&] { Entries.clear(); });
}

namespace {

template <class T>
bool ReadIndexedRealsInto(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header, TFileFlavour Flavour,
                          T* Out, std::int64_t N, std::int64_t& NBad, std::string& ErrMsg) {
  NBad = 0;
  const bool Full = Header.Storage == "FULL";
  if (HeadKind(Header.OrigType) != THeadKind::RealLabelled || !(Full || Header.Storage == "SPSE"))
    return FailWith(ErrMsg, "Header " + Header.HeadName.str() + " is not a real array in full or sparse storage",
                    "ReadIndexedRealsWidened");
  return ReadIndexedWith(
      F, Entry, Header, Flavour, ErrMsg,
      [&] {
        return Full ? GetRLDataWidened(F, Header, Flavour, Out, N, NBad, ErrMsg)
                    : GetRLSparseWidened(F, Header, Flavour, Out, N, NBad, ErrMsg);
      },
      [] {});
}

}  // namespace

bool ReadIndexedRealsWidened(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                             TFileFlavour Flavour, double* Out, std::int64_t N, std::int64_t& NBad,
                             std::string& ErrMsg) {
  return ReadIndexedRealsInto(F, Entry, Header, Flavour, Out, N, NBad, ErrMsg);
}
bool ReadIndexedRealsWidened(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                             TFileFlavour Flavour, float* Out, std::int64_t N, std::int64_t& NBad,
                             std::string& ErrMsg) {
  return ReadIndexedRealsInto(F, Entry, Header, Flavour, Out, N, NBad, ErrMsg);
}

bool ReadIndexedRealsPieces(TLaheyFile& F, const THarIndexEntry& Entry, const THeadRec& Header,
                            TFileFlavour Flavour, const TRealPiece& Piece, bool& InOrder, std::int64_t& NBad,
                            std::string& ErrMsg) {
  constexpr const char* Tag = "ReadIndexedHeaderData";
  InOrder = false;
  NBad = 0;
  if (HeadKind(Header.OrigType) != THeadKind::RealLabelled || !(Header.Storage == "FULL"))
    return FailWith(ErrMsg, "Header " + Header.HeadName.str() + " is not a real array in full storage",
                    "ReadIndexedRealsPieces");
  F.Seek(Entry.DataPos);
  if (!GetRLDataPieces(F, Header, Flavour, Piece, InOrder, NBad, ErrMsg)) {
    Fail(ErrMsg, "ReadHeaderData:" + Header.HeadName.str());
    return Fail(ErrMsg, Tag);
  }
  // Where the reading stopped short, the whole read that follows checks the end.
  return !InOrder || RecordsEndAtEntry(F, Entry, Header, Flavour, ErrMsg);
}

bool ReadHeaderData(TLaheyFile& F, THeadRec* Header, TFileFlavour Flavour, std::string& ErrMsg) {
  ErrMsg.clear();
  std::string name;
  auto fail = [&]() { return Fail(ErrMsg, "ReadHeaderData:" + name); };
  if (NilError(Header, ErrMsg)) return fail();
  THeadRec& h = *Header;
  name = h.HeadName.str();
  h.OrigType = h.HeadType;
  auto badType = [&]() {
    ErrMsg = "Bad HeadType: " + h.HeadType.str();
    return fail();
  };
  switch (HeadKind(h.HeadType)) {
    case THeadKind::RealLabelled:
      if (h.Storage == "FULL") {
        if (!GetRLData(F, Header, Flavour, ErrMsg)) return fail();
      } else if (h.Storage == "SPSE") {
        if (!GetRLSparseData(F, Header, Flavour, ErrMsg)) return fail();
      } else {
        ErrMsg = "Unrecognized Storage Method: \"" + h.Storage.str() + "\"";
        return fail();
      }
      break;
    case THeadKind::Integers:
      if (!Get2IData(F, Header, Flavour, ErrMsg)) return fail();
      break;
    case THeadKind::RealMatrix: {
      TMat2 m = nullptr;
      if (!Get2RData(F, Header, m, Flavour, ErrMsg)) return fail();
      if (!Turn2RtoRL(Header, m, ErrMsg)) {
        FreeMat2(m, h.NRows, h.NCols, ScratchErrMsg);
        return fail();
      }
      if (!TurnRLtoRE(Header, ErrMsg)) return fail();
      break;
    }
    case THeadKind::Strings:
      if (!Get1CData(F, Header, Flavour, ErrMsg)) return fail();
      break;
    case THeadKind::RealPlain:  // completed to "RE" by the header reader
    case THeadKind::Unknown:
      return badType();
  }
  return true;
}

}  // namespace korvast::har
