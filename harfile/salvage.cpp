// Reading what a damaged file still holds. The reader's own steps (the name
// record, the description and labels, the data records) are tried from each
// place where a header may start; what lies between two headers that read
// is reported, not read.
#include "harfile/salvage.h"

#include <algorithm>

#include "harfile/build.h"
#include "harfile/detail/guards.h"
#include "harfile/headerrec.h"
#include "harfile/history.h"
#include "harfile/layout.h"
#include "harfile/readfile.h"
#include "recfile/recbuf.h"

namespace korvast::har {

namespace {

using detail::HarFileGuard;
using detail::HeadGuard;

constexpr const char* PastEndText = "Record runs past the end of the file";

// Steps over the record at F's position, both of its markers checked; false
// (F anywhere) when they are not a record's. As the reader steps (Strict
// off), the trailing marker of an old-framing record is stepped over unread,
// and a record cut short ends at the end of the file.
bool StepRecord(TLaheyFile& F, TFileFlavour Flavour, std::int64_t& Len, std::string& ErrMsg, bool Strict = true) {
  if (Flavour != FlavourLahey) {
    std::int32_t len = 0;
    if (!FujiGetRecLen(F, len, ErrMsg)) return false;
    if (!F.Holds(std::int64_t{len} + 4)) return FailWith(ErrMsg, PastEndText, "StepRecord");
    F.Seek(F.Position() + len);
    Len = len;
    return FujiChkRecLen(F, len, ErrMsg);
  }
  std::int64_t len = 0, check = 0;
  if (!GetRecLen(F, len, check, ErrMsg)) return false;
  Len = len;
  if (!Strict && len != layout::NameRecSize) {
    F.Seek(F.Position() + len + RecLenBytes(check));
    return true;
  }
  if (!F.Holds(len + 1)) return FailWith(ErrMsg, PastEndText, "StepRecord");
  F.Seek(F.Position() + len);
  Len = len;
  return ChkRecLen(F, check, ErrMsg);
}

class Salvager {
 public:
  Salvager(TLaheyFile& F, TFileFlavour Flavour, THarFile& HF, std::vector<TLostPart>& Lost)
      : F_(F), Flavour_(Flavour), HF_(HF), Lost_(Lost), Size_(F.Size()), Budget_(8 * Size_ + (16 << 20)) {}

  // Reads from Pos to the end; false only on a failure that is not the
  // file's (memory, too many headers).
  bool Run(std::int64_t Pos, std::string& ErrMsg) {
    while (Pos < Size_) {
      // Records that are no name record are stepped over, as the reader
      // does, so that a file the reader reads reads the same here.
      F_.Seek(Pos);
      std::int64_t at = Pos, len = 0;
      TLostPart why;
      bool framed = true;
      for (;; at = F_.Position()) {
        if (at >= Size_) break;
        if (!StepRecord(F_, Flavour_, len, why.ErrMsg, false)) {
          framed = false;
          break;
        }
        // A record that runs past the end (which ends the reader's search
        // for a name, and so its reading) is damage here: the search goes on.
        if (F_.Position() > Size_) {
          framed = false;
          why.ErrMsg = PastEndText;
          break;
        }
        if (len == layout::NameRecSize) break;
      }
      if (framed && at >= Size_) break;
      THeadRec* h = nullptr;
      if (framed && TryHeader(at, h, why)) {
        if (!Place(h, ErrMsg)) return false;
        Pos = F_.Position();
        continue;
      }
      why.Start = at;
      Pos = Restart(at, h, why);
      why.End = Pos;
      Lost_.push_back(std::move(why));
      if (h == nullptr) break;  // nothing more to read
      if (!Place(h, ErrMsg)) return false;
      Pos = F_.Position();
    }
    return true;
  }

  int Read() const { return Read_; }

 private:
  // Reads the header whose name record is at Pos into H (F after its data
  // records); on a failure says in Why how far it got.
  bool TryHeader(std::int64_t Pos, THeadRec*& H, TLostPart& Why) {
    F_.Seek(Pos);
    std::int64_t len = 0;
    Why.Stage = TLostStage::Records;
    if (!StepRecord(F_, Flavour_, len, Why.ErrMsg) || len != layout::NameRecSize) return false;
    F_.Seek(Pos);
    THeadName name;
    bool found = false;
    if (!GetHead(F_, name, found, Flavour_, Why.ErrMsg) || !found) return false;
    Why.Name = name.str();
    Why.Name.erase(Why.Name.find_last_not_of(' ') + 1);
    THeadRec* h = nullptr;
    HeadGuard guard{h};
    bool good = false;
    Why.Stage = TLostStage::Details;
    if (!NewHeadRec(h, Why.ErrMsg) || !GetHeaderDetails(F_, name, Flavour_, good, Why.ErrMsg, h)) return false;
    if (!good) {
      Why.Stage = TLostStage::Description;
      return false;
    }
    if (!ReadHeaderData(F_, h, Flavour_, Why.ErrMsg)) {
      Why.Stage = F_.Eof() ? TLostStage::CutShort : TLostStage::Data;
      return false;
    }
    std::swap(H, h);
    return true;
  }

  // The first place after the header (or broken record) at From from which
  // a whole header reads, its header in H, F after it; the end of the file
  // (H nil) when there is none. The place is looked for first by the
  // markers of the records from From, then byte by byte.
  std::int64_t Restart(std::int64_t From, THeadRec*& H, TLostPart& Why) {
    F_.Seek(From);
    std::int64_t len = 0;
    std::string err;
    TLostPart ignored;
    if (StepRecord(F_, Flavour_, len, err)) {
      for (std::int64_t at = F_.Position(); at < Size_ && StepRecord(F_, Flavour_, len, err); at = F_.Position()) {
        if (len != layout::NameRecSize) continue;
        if (TryHeader(at, H, ignored)) return at;
        break;
      }
    }
    for (std::int64_t at = NextCandidate(From + 1); at < Size_; at = NextCandidate(at + 1)) {
      F_.Seek(at);
      if (!StepRecord(F_, Flavour_, len, err) || len != layout::NameRecSize) continue;
      if (TryHeader(at, H, ignored)) return at;
      // A false start costs what it read; a file made of them is not searched
      // to its end.
      Budget_ -= std::max<std::int64_t>(F_.Position() - at, 1);
      if (Budget_ < 0) {
        Why.End = at;
        Lost_.push_back(std::move(Why));
        Why = TLostPart{};
        Why.Start = at;
        Why.Stage = TLostStage::NotSearched;
        Why.ErrMsg = "Search for headers given up: too many false starts [SalvageHarFile]";
        return Size_;
      }
    }
    return Size_;
  }

  // The first place at or after From whose bytes could begin a name record
  // (a leading marker of the length 4), or the end of the file. The bytes
  // are looked at a block at a time, so that a long stretch of damage costs
  // a pass over it, not a read of a record at every byte.
  std::int64_t NextCandidate(std::int64_t From) {
    constexpr std::int64_t Block = 1 << 16, Tail = 3;  // a marker is at most 4 bytes
    Window_.resize(static_cast<std::size_t>(std::min(Block + Tail, Size_)));
    const std::uint8_t* b = Window_.data();
    for (std::int64_t pos = From; pos < Size_; pos += Block) {
      F_.Seek(pos);
      const std::int64_t got = F_.Read(Window_.data(), std::min(Block + Tail, Size_ - pos));
      for (std::int64_t i = 0; i < std::min(got, Block); ++i) {
        if (Flavour_ != FlavourLahey) {
          if (got - i >= 4 && b[i] == layout::NameRecSize && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 0)
            return pos + i;
          continue;
        }
        const std::int64_t extra = b[i] & 3;
        bool four = (b[i] >> 2) == layout::NameRecSize && got - i > extra;
        for (std::int64_t k = 1; four && k <= extra; ++k) four = b[i + k] == 0;
        if (four) return pos + i;
      }
    }
    return Size_;
  }

  // Puts a header read into its place in the file object, as the reader does.
  bool Place(THeadRec*& H, std::string& ErrMsg) {
    HeadGuard guard{H};
    if (THeadRec** slot = HistorySlot(HF_, H->HeadName)) {
      FreeHead(*slot, ScratchErrMsg);  // met a second time: the later one wins
      std::swap(*slot, H);
    } else {
      if (HF_.NHeaders >= MaxHeaders) return FailWith(ErrMsg, TooManyHeadersText(), "SalvageHarFile");
      std::swap(HF_.Headers[static_cast<std::size_t>(++HF_.NHeaders)], H);
    }
    ++Read_;
    return true;
  }

  TLaheyFile& F_;
  TFileFlavour Flavour_;
  THarFile& HF_;
  std::vector<TLostPart>& Lost_;
  std::int64_t Size_;
  std::int64_t Budget_;  // bytes that false starts may still read
  std::vector<std::uint8_t> Window_;  // a block of the file, looked at by NextCandidate
  int Read_ = 0;
};

}  // namespace

bool SalvageHarFile(const TByteSource& Source, THarFile*& HF, std::vector<TLostPart>& Lost, std::string& ErrMsg) {
  constexpr const char* Tag = "SalvageHarFile";
  Lost.clear();
  if (NotNilError(HF, ErrMsg)) return Fail(ErrMsg, Tag);
  TLaheyFile F;
  TFileFlavour flavour = FlavourFujitsu;
  // Read in one framing from Begin into a new object; false only on a
  // failure that is not the file's.
  auto salvage = [&](TFileFlavour Flavour, std::int64_t Begin, THarFile*& Into, std::vector<TLostPart>& Parts,
                     int& Read) {
    if (!NewHarFileObject(Into, ErrMsg)) return false;
    Into->Flavour = Flavour;
    Salvager s(F, Flavour, *Into, Parts);
    const bool ok = s.Run(Begin, ErrMsg);
    Read = s.Read();
    return ok;
  };
  THarFile* made = nullptr;
  HarFileGuard guard{made};
  int read = 0;
  if (OpenLaheyFile(F, Source, flavour, ErrMsg)) {
    if (!salvage(flavour, F.Position(), made, Lost, read)) return Fail(ErrMsg, Tag);
  } else {
    // The first records are damaged too: the framing that reads more.
    const std::string openErr = ErrMsg;
    if (!F.Open(Source) || F.Size() == 0) return FailWith(ErrMsg, openErr, Tag);
    for (const TFileFlavour f : {FlavourLahey, FlavourFujitsu}) {
      THarFile* trial = nullptr;
      HarFileGuard trialGuard{trial};
      std::vector<TLostPart> parts;
      int n = 0;
      if (!salvage(f, f == FlavourLahey ? 1 : 0, trial, parts, n)) return Fail(ErrMsg, Tag);
      if (n > read) {
        std::swap(made, trial);
        Lost = std::move(parts);
        read = n;
      }
    }
    if (read == 0) return FailWith(ErrMsg, openErr, Tag);
    // The old framing's lead byte, read past, is damage of its own.
    std::uint8_t lead = 0;
    F.Seek(0);
    if (made->Flavour == FlavourLahey && (!FileRead(F, &lead, 1, ErrMsg) || lead != LaheyLeadByte))
      Lost.insert(Lost.begin(), TLostPart{0, 1, "", TLostStage::Records, "Not a Lahey file"});
  }
  F.Close();
  if (!CompleteHarFile(made, false, ErrMsg)) return Fail(ErrMsg, Tag);
  MoveXXToFront(made);
  std::swap(HF, made);
  return true;
}

}  // namespace korvast::har
