// The byte file and the two record framings.
#include "recfile/recfile.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "harfile/layout.h"
#include "memory/memory.h"
#include "recfile/recbuf.h"

namespace korvast::har {

const char* const FlavourNames[2] = {"Old Lahey", "New Fujitsu"};

thread_local std::uint8_t* RecordBuffer = nullptr;

namespace {

std::atomic<bool> recFileStarted{false};

void ObtainRecordBuffer() {
  std::string err;
  SafeGetMemT(RecordBuffer, RecordBufferSize, err);  // on failure RecordBuffer stays nil; readers report it
}

// Releases the buffer of a thread when the thread ends.
struct TThreadRecordBuffer {
  ~TThreadRecordBuffer() {
    std::string err;
    SafeFreeMemT(RecordBuffer, RecordBufferSize, err);
  }
};

}  // namespace

void RecFileModuleStart() {
  recFileStarted = true;
  if (RecordBuffer != nullptr) return;  // already started: keep the buffer we have
  ObtainRecordBuffer();
}

void RecFileModuleStop() {
  recFileStarted = false;
  std::string err;
  SafeFreeMemT(RecordBuffer, RecordBufferSize, err);
}

void EnsureRecordBuffer() {
  if (RecordBuffer != nullptr || !recFileStarted) return;
  static thread_local TThreadRecordBuffer owner;
  (void)owner;
  ObtainRecordBuffer();
}

namespace {
constexpr const char* kNoSpace = NoSpaceText;
constexpr const char* kEndOfFile = "Unexpected end-of-file [FileRead]";
constexpr const char* kTooLong = "File record too long";
// The largest length the old framing can carry: 30 bits (4 marker bytes, 2 of their bits used by NExtra).
constexpr std::int64_t kMaxLaheyLen = layout::MarkerMaxLen;
// The longest record the old framing can write: its trailing marker carries
// the length plus the leading marker's bytes (4 at this size), which must
// also fit in 30 bits.
constexpr std::int64_t kMaxLaheyWriteLen = kMaxLaheyLen - 4;
}  // namespace

// ---- TLaheyFile -------------------------------------------------------------

TLaheyFile::TLaheyFile() = default;

TLaheyFile::~TLaheyFile() {
  if (store_ != nullptr) {
    if (writing_ && !writeFailed_) Flush();
    store_->Close();
    store_ = nullptr;
  }
  Release();
}

void TLaheyFile::Release() {
  std::string err;
  SafeFreeMemT(buf_, bufSize_, err);
  bufSize_ = bufPos_ = bufLen_ = filePos_ = fills_ = 0;
  nPieces_ = 0;
  mark_ = keptBytes_ = 0;
  seeked_ = false;
  size_ = -1;
  writing_ = writeFailed_ = false;
}

void TLaheyFile::Throw(int Err, const char* Op) const {
  throw RecFileIOError(Err, std::string(Op) + " " + name_);
}

// Takes a buffer of BufSize bytes for the opened Store. A store opened for
// reading knows its size; a new one is empty. Without memory the store is
// closed again and the object stays closed.
bool TLaheyFile::Attach(TByteStore& Store, const std::string& Name, bool Writing, std::int64_t BufSize) {
  std::int64_t size = 0;
  if (!Writing) {
    size = Store.Size();
    if (size < 0) {
      Store.Close();
      return false;
    }
  }
  std::string err;
  if (!SafeGetMemT(buf_, BufSize, err)) {
    Store.Close();
    return false;
  }
  store_ = &Store;
  writing_ = Writing;
  bufSize_ = BufSize;
  size_ = size;
  name_ = Name;
  return true;
}

// A pipe or device (size 0) is refused as an empty file before anything is
// read.
bool TLaheyFile::OpenRead(const std::string& FileName) {
  if (store_ != nullptr) Close();
  if (!file_.OpenRead(FileName)) return false;
  return Attach(file_, FileName, false, FirstReadBufSize);
}

bool TLaheyFile::OpenImage(std::span<const std::byte> Image, const std::string& Name) {
  if (store_ != nullptr) Close();
  memory_.OpenRead(Image);
  return Attach(memory_, Name, false, FirstReadBufSize);
}

bool TLaheyFile::Open(const TByteSource& Source) {
  return Source.InMemory ? OpenImage(Source.Image, Source.Name) : OpenRead(Source.Name);
}

bool TLaheyFile::Create(const std::string& FileName) {
  if (store_ != nullptr) Close();
  if (!file_.Create(FileName)) return false;
  return Attach(file_, FileName, true, WriteBufSize);
}

bool TLaheyFile::CreateImage(std::vector<std::byte>& Out, const std::string& Name) {
  if (store_ != nullptr) Close();
  memory_.OpenWrite(Out);
  return Attach(memory_, Name, true, WriteBufSize);
}

bool TLaheyFile::FillBuffer() {
  std::int64_t pos = filePos_ + bufPos_;
  if (++fills_ == 4 && bufSize_ < ReadBufSize) {
    // A sequential reader of a larger file: take the large buffer. The
    // buffer is empty here, so nothing moves; without memory keep the small one.
    unsigned char* big = nullptr;
    std::string err;
    if (SafeGetMemT(big, ReadBufSize, err)) {
      SafeFreeMemT(buf_, bufSize_, err);
      buf_ = big;
      bufSize_ = ReadBufSize;
    }
  }
  const std::int64_t want = seeked_ && SeekReadSize < bufSize_ ? SeekReadSize : bufSize_;
  seeked_ = false;
  const std::int64_t r = store_->ReadAt(pos, buf_, want, nullptr, 0);
  if (r < 0) Throw(errno, "read");
  filePos_ = pos;
  bufPos_ = 0;
  bufLen_ = r;
  return r > 0;
}

std::int64_t TLaheyFile::Read(void* Buf, std::int64_t Count) {
  if (store_ == nullptr || writing_) Throw(EBADF, "read");
  if (Count <= 0) return 0;
  auto* dst = static_cast<unsigned char*>(Buf);
  std::int64_t done = 0;
  while (done < Count) {
    std::int64_t avail = bufLen_ - bufPos_;
    if (avail > 0) {
      std::int64_t take = avail < Count - done ? avail : Count - done;
      std::memcpy(dst + done, buf_ + bufPos_, static_cast<std::size_t>(take));
      bufPos_ += take;
      done += take;
      continue;
    }
    std::int64_t want = Count - done;
    if (want >= bufSize_) {
      // A large read with an empty buffer goes straight into the destination.
      // The same call brings the next few bytes (the trailing marker and the
      // next leading marker) into the buffer, so that a run of large records
      // costs one call each and its data is copied only by the kernel.
      // (Smaller reads are cheaper through the buffer: on these machines a
      // call per record costs more than the copy it saves.)
      std::int64_t pos = filePos_ + bufPos_;
      const std::int64_t tail = DirectReadTail < bufSize_ ? DirectReadTail : bufSize_;
      const std::int64_t r = store_->ReadAt(pos, dst + done, want, buf_, tail);
      if (r < 0) Throw(errno, "read");
      if (r == 0) break;
      if (r <= want) {
        filePos_ = pos + r;
        bufPos_ = bufLen_ = 0;
        done += r;
      } else {
        filePos_ = pos + want;
        bufPos_ = 0;
        bufLen_ = r - want;
        done += want;
      }
    } else if (!FillBuffer()) {
      break;
    }
  }
  return done;
}

bool TLaheyFile::WriteAll(const void* Buf, std::int64_t Count) {
  if (Count <= 0) return true;
  if (!store_->Write(Buf, Count)) return false;
  filePos_ += Count;
  if (filePos_ > size_) size_ = filePos_;
  return true;
}

bool TLaheyFile::Flush() {
  if (store_ == nullptr || !writing_) return store_ != nullptr;
  if (writeFailed_) return false;
  if (nPieces_ > 0) {
    if (bufPos_ > mark_) pieces_[nPieces_++] = {buf_ + mark_, bufPos_ - mark_};
    const std::int64_t n = bufPos_ + keptBytes_;
    const bool ok = store_->WriteGathered(pieces_, nPieces_);
    nPieces_ = 0;
    mark_ = bufPos_ = keptBytes_ = 0;
    if (!ok) {
      writeFailed_ = true;
      return false;
    }
    filePos_ += n;
    if (filePos_ > size_) size_ = filePos_;
    return true;
  }
  if (bufPos_ > 0) {
    std::int64_t n = bufPos_;
    bufPos_ = 0;
    if (!WriteAll(buf_, n)) writeFailed_ = true;
  }
  return !writeFailed_;
}

bool TLaheyFile::WriteKept(const void* Buf, std::int64_t Count) {
  if (!InBatch() || Count < KeptWriteMin) return Write(Buf, Count);
  if (store_ == nullptr || !writing_ || writeFailed_) return false;
  if (nPieces_ + 3 > MaxPieces && !Flush()) return false;  // room for this run, one before it and the tail
  if (bufPos_ > mark_) pieces_[nPieces_++] = {buf_ + mark_, bufPos_ - mark_};
  mark_ = bufPos_;
  pieces_[nPieces_++] = {Buf, Count};
  keptBytes_ += Count;
  return true;
}

bool TLaheyFile::Sync() {
  if (!Flush() || !writing_) return false;
  return store_->Sync();
}

bool TLaheyFile::Write(const void* Buf, std::int64_t Count) {
  if (store_ == nullptr || !writing_ || writeFailed_ || Count < 0) return false;
  if (Count == 0) return true;
  if (bufPos_ + Count <= bufSize_) {
    std::memcpy(buf_ + bufPos_, Buf, static_cast<std::size_t>(Count));
    bufPos_ += Count;
    return true;
  }
  if (!Flush()) return false;
  if (Count < bufSize_) {
    std::memcpy(buf_, Buf, static_cast<std::size_t>(Count));
    bufPos_ = Count;
    return true;
  }
  if (!WriteAll(Buf, Count)) writeFailed_ = true;
  return !writeFailed_;
}

std::int64_t TLaheyFile::Position() {
  if (store_ == nullptr) Throw(EBADF, "position");
  return filePos_ + bufPos_ + keptBytes_;
}

std::int64_t TLaheyFile::Size() {
  if (store_ == nullptr) Throw(EBADF, "size");
  if (writing_) return size_ > Position() ? size_ : Position();
  const std::int64_t size = store_->Size();
  if (size < 0) Throw(errno, "size");
  size_ = size;
  return size_;
}

bool TLaheyFile::Eof() {
  if (store_ == nullptr) Throw(EBADF, "eof");
  if (writing_) return Position() >= Size();
  if (bufPos_ < bufLen_) return false;
  std::int64_t pos = filePos_ + bufPos_;
  if (pos < size_) return false;
  return pos >= Size();  // looks again: the file may have grown since it was opened
}

void TLaheyFile::Seek(std::int64_t Pos) {
  if (store_ == nullptr) Throw(EBADF, "seek");
  if (Pos < 0) Throw(EINVAL, "seek");
  if (writing_) {
    if (!Flush()) Throw(EIO, "seek");
    if (!store_->SeekWrite(Pos)) Throw(errno, "seek");
    filePos_ = Pos;
    return;
  }
  if (Pos >= filePos_ && Pos <= filePos_ + bufLen_) {
    bufPos_ = Pos - filePos_;
  } else {
    filePos_ = Pos;
    bufPos_ = bufLen_ = 0;
    seeked_ = true;
  }
}

void TLaheyFile::Close() {
  if (store_ == nullptr) return;
  bool reader = !writing_;
  if (writing_) Flush();
  TByteStore* store = store_;
  store_ = nullptr;
  Release();
  const int err = store->Close();
  if (err != 0 && reader && err != EINTR) Throw(err, "close");
}

bool TLaheyFile::CloseChecked() {
  if (store_ == nullptr) return true;
  bool ok = Flush();
  TByteStore* store = store_;
  store_ = nullptr;
  Release();
  if (store->Close() != 0) ok = false;
  return ok;
}

void TLaheyFile::BeginBatch() {
  ++batch_;
  if (store_ == nullptr || !writing_ || bufSize_ >= BatchWriteBufSize) return;
  if (nPieces_ > 0 && !Flush()) return;  // the pieces may point into the buffer about to go
  unsigned char* big = nullptr;
  std::string err;
  if (!SafeGetMemT(big, BatchWriteBufSize, err)) return;  // the small buffer still works
  if (bufPos_ > 0) std::memcpy(big, buf_, static_cast<std::size_t>(bufPos_));
  SafeFreeMemT(buf_, bufSize_, err);
  buf_ = big;
  bufSize_ = BatchWriteBufSize;
}

void TLaheyFile::EndBatch() {
  if (batch_ > 0) --batch_;
  // The runs written by reference live only as long as the batch: they go
  // now (a failure is kept for the next flush or CloseChecked to report).
  if (nPieces_ > 0) Flush();
}

bool TRecordBatch::Finish(std::string& ErrMsg) {
  if (open_) f_.EndBatch();
  open_ = false;
  if (!f_.Flush()) return FailWith(ErrMsg, kNoSpace, "WriteRecBuf");
  return true;
}

// ---- the old framing's arithmetic -------------------------------------------

TRecLenCode EncodeRecLen(std::int64_t V) {
  TRecLenCode c{};
  c.NExtra = RecLenBytes(V) - 1;
  auto code = static_cast<std::uint64_t>(V) * 4 + static_cast<std::uint64_t>(c.NExtra);
  for (int i = 0; i < 4; ++i) c.Bytes[i] = static_cast<std::uint8_t>(code >> (8 * i));
  return c;
}

std::int32_t RecLenBytes(std::int64_t V) {
  if (V < layout::Marker1Limit) return 1;
  if (V < layout::Marker2Limit) return 2;
  if (V < layout::Marker3Limit) return 3;
  return 4;
}

// ---- routines ------------------------------------------------------------

bool FileRead(TLaheyFile& F, void* Buf, std::int64_t Count, std::string& ErrMsg) {
  if (Count < 0 || F.Eof() || F.Read(Buf, Count) != Count) {
    ErrMsg = kEndOfFile;
    return false;
  }
  return true;
}

namespace {

// The lead byte of the old framing in a file or image just created.
bool WriteLeadByte(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) {
  if (Flavour != FlavourLahey) return true;
  if (!F.Write(&LaheyLeadByte, 1) || !F.Flush()) {
    F.Close();
    return FailWith(ErrMsg, kNoSpace, "CreateLaheyFile");
  }
  return true;
}

}  // namespace

bool CreateLaheyFile(TLaheyFile& F, const std::string& FileName, TFileFlavour Flavour, std::string& ErrMsg) {
  if (!F.Create(FileName)) return FailWith(ErrMsg, "Can't create file: " + FileName, "CreateLaheyFile");
  return WriteLeadByte(F, Flavour, ErrMsg);
}

bool CreateLaheyImage(TLaheyFile& F, std::vector<std::byte>& Out, const std::string& Name, TFileFlavour Flavour,
                      std::string& ErrMsg) {
  if (!F.CreateImage(Out, Name)) return FailWith(ErrMsg, "Can't create file: " + Name, "CreateLaheyFile");
  return WriteLeadByte(F, Flavour, ErrMsg);
}

bool GetRecLen(TLaheyFile& F, std::int64_t& RecLen, std::int64_t& RecLenCheck, std::string& ErrMsg) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  if (!FileRead(F, b, 1, ErrMsg)) return Fail(ErrMsg, "GetRecLen");
  int nextra = b[0] & 3;
  if (nextra > 0 && !FileRead(F, b + 1, nextra, ErrMsg)) return Fail(ErrMsg, "GetRecLen");
  RecLen = (std::int64_t{b[0]} >> 2) + (std::int64_t{b[1]} << 6) + (std::int64_t{b[2]} << 14) +
           (std::int64_t{b[3]} << 22);
  RecLenCheck = RecLen + nextra + 1;
  return true;
}

bool ChkRecLen(TLaheyFile& F, std::int64_t RecLenCheck, std::string& ErrMsg) {
  int n = RecLenBytes(RecLenCheck);
  std::uint8_t t[4];
  if (!FileRead(F, t, n, ErrMsg)) return Fail(ErrMsg, "ChkRecLen");
  if ((t[n - 1] & 3) != n - 1) return FailWith(ErrMsg, "Bad NExtraCheck value", "ChkRecLen");
  std::int64_t value = t[n - 1] >> 2;
  for (int k = 1; k < n; ++k) value += std::int64_t{t[n - 1 - k]} << (6 + 8 * (k - 1));
  if (value != RecLenCheck) return FailWith(ErrMsg, "Bad RecLenCheck value", "ChkRecLen");
  return true;
}

bool FujiGetRecLen(TLaheyFile& F, std::int32_t& RecLen, std::string& ErrMsg) {
  std::uint8_t b[4];
  if (!FileRead(F, b, 4, ErrMsg)) return Fail(ErrMsg, "FujiGetRecLen");
  RecLen = LoadI32(b);
  if (RecLen < 0) return FailWith(ErrMsg, "RecLen<0", "FujiGetRecLen");
  return true;
}

bool FujiChkRecLen(TLaheyFile& F, std::int32_t RecLen, std::string& ErrMsg) {
  std::uint8_t b[4];
  if (!FileRead(F, b, 4, ErrMsg)) return Fail(ErrMsg, "FujiChkRecLen");
  if (LoadI32(b) != RecLen) return FailWith(ErrMsg, "Bad RecLenCheck value", "FujiChkRecLen");
  return true;
}

bool GetLaheyRec(TLaheyFile& F, void* Buf, std::int32_t& RecLen, TFileFlavour Flavour, std::string& ErrMsg) {
  bool split = false;
  return GetLaheyRecSplit(F, Buf, 0, nullptr, 0, RecLen, split, Flavour, ErrMsg);
}

bool GetLaheyRecSplit(TLaheyFile& F, void* Buf, std::int64_t Split, void* Dest, std::int64_t DestSize,
                      std::int32_t& RecLen, bool& SplitDone, TFileFlavour Flavour, std::string& ErrMsg) {
  SplitDone = false;
  std::int64_t len = 0, check = 0;
  if (Flavour != FlavourLahey) {
    if (!FujiGetRecLen(F, RecLen, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
    len = RecLen;
  } else {
    if (!GetRecLen(F, len, check, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
    RecLen = static_cast<std::int32_t>(len);  // below 2^30: always fits
  }
  if (len > MaxRecLen) return FailWith(ErrMsg, kTooLong, "GetLaheyRec");
  // The record's bytes are read as they come: never more than the file
  // holds, whatever its marker says.
  SplitDone = Dest != nullptr && DestSize > 0 && Split >= 0 && len == Split + DestSize;
  const bool read = SplitDone ? FileRead(F, Buf, Split, ErrMsg) && FileRead(F, Dest, DestSize, ErrMsg)
                              : FileRead(F, Buf, len, ErrMsg);
  if (!read || !(Flavour != FlavourLahey ? FujiChkRecLen(F, RecLen, ErrMsg) : ChkRecLen(F, check, ErrMsg)))
    return Fail(ErrMsg, "GetLaheyRec");
  return true;
}

std::int32_t EncodeRecordMarker(std::uint8_t Out[4], std::int64_t RecLen, TFileFlavour Flavour, bool Leading) {
  if (Flavour != FlavourLahey) {
    StoreI32(Out, static_cast<std::int32_t>(RecLen));
    return 4;
  }
  const TRecLenCode lead = EncodeRecLen(RecLen);
  const std::int32_t nLead = lead.NExtra + 1;
  if (Leading) {
    std::memcpy(Out, lead.Bytes, static_cast<std::size_t>(nLead));
    return nLead;
  }
  const TRecLenCode trail = EncodeRecLen(RecLen + nLead);
  const std::int32_t n = trail.NExtra + 1;
  for (std::int32_t i = 0; i < n; ++i) Out[i] = trail.Bytes[n - 1 - i];  // reversed
  return n;
}

bool WriteRecordMarker(TLaheyFile& F, std::int64_t RecLen, TFileFlavour Flavour, bool Leading) {
  std::uint8_t b[4];
  return F.Write(b, EncodeRecordMarker(b, RecLen, Flavour, Leading));
}

bool CheckWriteLen(std::int64_t RecLen, TFileFlavour Flavour, std::string& ErrMsg) {
  if (RecLen < 0) {
    ErrMsg = "RecLen<0";
    return false;
  }
  if (RecLen > (Flavour == FlavourLahey ? kMaxLaheyWriteLen : std::int64_t{INT32_MAX})) {
    ErrMsg = kTooLong;
    return false;
  }
  return true;
}

bool WriteLaheyRec(TLaheyFile& F, const void* Buf, std::int32_t RecLen, TFileFlavour Flavour, std::string& ErrMsg) {
  if (!CheckWriteLen(RecLen, Flavour, ErrMsg)) return Fail(ErrMsg, "WriteLaheyRec");
  if (RecLen > 0 && NilError(Buf, ErrMsg)) return Fail(ErrMsg, "WriteLaheyRec");
  if (!WriteRecordMarker(F, RecLen, Flavour, true) || !F.Write(Buf, RecLen) ||
      !WriteRecordMarker(F, RecLen, Flavour, false) || (!F.InBatch() && !F.Flush()))
    return FailWith(ErrMsg, kNoSpace, "WriteLaheyRec");
  return true;
}

namespace {

// Reads and checks up to five records from the position of F; flavour
// detection of one framing. False with the text of the first failure.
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
      ErrMsg = kTooLong;
      return false;
    }
    if (i == 1 && len != 4) {
      ErrMsg = "First record not length 4";
      return false;
    }
    if (!FileRead(F, RecordBuffer, len, ErrMsg)) return false;
    if (Flavour == FlavourLahey ? !ChkRecLen(F, check, ErrMsg)
                                : !FujiChkRecLen(F, static_cast<std::int32_t>(len), ErrMsg))
      return false;
    if (F.Eof() || i == 5) return true;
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
