// The byte file and the two record framings.
#include "recfile/recfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "memory/memory.h"
#include "recfile/recbuf.h"
#include "recfile/syscalls.h"

namespace korvast::har {

const char* const FlavourNames[2] = {"Old Lahey", "New Fujitsu"};

std::uint8_t* RecordBuffer = nullptr;

void RecFileModuleStart() {
  if (RecordBuffer != nullptr) return;  // already started: keep the buffer we have
  std::string err;
  SafeGetMemT(RecordBuffer, RecordBufferSize, err);  // on failure RecordBuffer stays nil; readers report it
}

void RecFileModuleStop() {
  std::string err;
  SafeFreeMemT(RecordBuffer, RecordBufferSize, err);
}

namespace {
constexpr const char* kNoSpace = "cannot write to disk (probably no space)";
constexpr const char* kEndOfFile = "Unexpected end-of-file [FileRead]";
constexpr const char* kTooLong = "File record too long";
// The largest length the old framing can carry: 30 bits (4 marker bytes, 2 of their bits used by NExtra).
constexpr std::int64_t kMaxLaheyLen = (std::int64_t{1} << 30) - 1;
}  // namespace

// ---- TLaheyFile -------------------------------------------------------------

TLaheyFile::TLaheyFile() = default;

TLaheyFile::~TLaheyFile() {
  if (fd_ >= 0) {
    if (writing_ && !writeFailed_ && bufPos_ > 0) WriteAll(buf_, bufPos_);
    ::close(fd_);
    fd_ = -1;
  }
  Release();
}

void TLaheyFile::Release() {
  std::string err;
  SafeFreeMemT(buf_, bufSize_, err);
  bufSize_ = bufPos_ = bufLen_ = filePos_ = fills_ = 0;
  seeked_ = false;
  size_ = -1;
  writing_ = writeFailed_ = false;
}

void TLaheyFile::Throw(int Err, const char* Op) const {
  throw RecFileIOError(Err, std::string(Op) + " " + name_);
}

// Opens FileName with Flags, taking a buffer of BufSize bytes. A file opened
// for reading must not be a directory and knows its size; a new one is empty.
// On any failure the descriptor is closed again and the object stays closed.
bool TLaheyFile::OpenWith(const std::string& FileName, int Flags, std::int64_t BufSize) {
  if (fd_ >= 0) Close();
  const bool writing = (Flags & O_ACCMODE) != O_RDONLY;
  int fd;
  do fd = SysCalls().Open(FileName.c_str(), Flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::int64_t size = 0;
  if (!writing) {
    struct stat st;
    // A directory opens on this platform but is not a file of bytes.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return false;
    }
    size = st.st_size;
  }
  std::string err;
  if (!SafeGetMemT(buf_, BufSize, err)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  writing_ = writing;
  bufSize_ = BufSize;
  size_ = size;
  name_ = FileName;
  return true;
}

// Without O_NONBLOCK, opening a pipe that has no writer waits for one; with
// it the open returns at once, and a pipe or device (size 0) is refused as
// an empty file before anything is read. Reads of regular files ignore it.
bool TLaheyFile::OpenRead(const std::string& FileName) {
  return OpenWith(FileName, O_RDONLY | O_NONBLOCK, FirstReadBufSize);
}

bool TLaheyFile::Create(const std::string& FileName) {
  return OpenWith(FileName, O_WRONLY | O_CREAT | O_TRUNC, WriteBufSize);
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
  ssize_t r;
  do r = ::pread(fd_, buf_, static_cast<std::size_t>(want), static_cast<off_t>(pos));
  while (r < 0 && errno == EINTR);
  if (r < 0) Throw(errno, "read");
  filePos_ = pos;
  bufPos_ = 0;
  bufLen_ = r;
  return r > 0;
}

std::int64_t TLaheyFile::Read(void* Buf, std::int64_t Count) {
  if (fd_ < 0 || writing_) Throw(EBADF, "read");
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
      struct iovec iov[2];
      iov[0].iov_base = dst + done;
      iov[0].iov_len = static_cast<std::size_t>(want);
      iov[1].iov_base = buf_;
      iov[1].iov_len = static_cast<std::size_t>(DirectReadTail < bufSize_ ? DirectReadTail : bufSize_);
      ssize_t r;
      do r = ::preadv(fd_, iov, 2, static_cast<off_t>(pos));
      while (r < 0 && errno == EINTR);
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
  auto* src = static_cast<const unsigned char*>(Buf);
  while (Count > 0) {
    ssize_t w = SysCalls().Write(fd_, src, static_cast<std::size_t>(Count));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    src += w;
    Count -= w;
    filePos_ += w;
  }
  if (filePos_ > size_) size_ = filePos_;
  return true;
}

bool TLaheyFile::Flush() {
  if (fd_ < 0 || !writing_) return fd_ >= 0;
  if (writeFailed_) return false;
  if (bufPos_ > 0) {
    std::int64_t n = bufPos_;
    bufPos_ = 0;
    if (!WriteAll(buf_, n)) writeFailed_ = true;
  }
  return !writeFailed_;
}

bool TLaheyFile::Sync() {
  if (!Flush() || !writing_) return false;
  int r;
  do r = SysCalls().FdataSync(fd_);
  while (r != 0 && errno == EINTR);
  // EINVAL: a file that cannot be synchronised (a pipe or device), so there is nothing to wait for.
  return r == 0 || errno == EINVAL;
}

bool TLaheyFile::Write(const void* Buf, std::int64_t Count) {
  if (fd_ < 0 || !writing_ || writeFailed_ || Count < 0) return false;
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
  if (fd_ < 0) Throw(EBADF, "position");
  return filePos_ + bufPos_;
}

std::int64_t TLaheyFile::Size() {
  if (fd_ < 0) Throw(EBADF, "size");
  if (writing_) return size_ > Position() ? size_ : Position();
  struct stat st;
  if (::fstat(fd_, &st) != 0) Throw(errno, "size");
  size_ = st.st_size;
  return size_;
}

bool TLaheyFile::Eof() {
  if (fd_ < 0) Throw(EBADF, "eof");
  if (writing_) return Position() >= Size();
  if (bufPos_ < bufLen_) return false;
  std::int64_t pos = filePos_ + bufPos_;
  if (pos < size_) return false;
  return pos >= Size();  // looks again: the file may have grown since it was opened
}

void TLaheyFile::Seek(std::int64_t Pos) {
  if (fd_ < 0) Throw(EBADF, "seek");
  if (Pos < 0) Throw(EINVAL, "seek");
  if (writing_) {
    if (!Flush()) Throw(EIO, "seek");
    if (::lseek(fd_, static_cast<off_t>(Pos), SEEK_SET) < 0) Throw(errno, "seek");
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
  if (fd_ < 0) return;
  bool reader = !writing_;
  if (writing_) Flush();
  int fd = fd_;
  fd_ = -1;
  Release();
  if (::close(fd) != 0 && reader && errno != EINTR) Throw(errno, "close");
}

bool TLaheyFile::CloseChecked() {
  if (fd_ < 0) return true;
  bool ok = Flush();
  int fd = fd_;
  fd_ = -1;
  Release();
  if (::close(fd) != 0) ok = false;
  return ok;
}

void TLaheyFile::BeginBatch() {
  ++batch_;
  if (fd_ < 0 || !writing_ || bufSize_ >= BatchWriteBufSize) return;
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
  if (V < 64) return 1;
  if (V < 16384) return 2;
  if (V < 4194304) return 3;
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

bool CreateLaheyFile(TLaheyFile& F, const std::string& FileName, TFileFlavour Flavour, std::string& ErrMsg) {
  if (!F.Create(FileName)) return FailWith(ErrMsg, "Can't create file: " + FileName, "CreateLaheyFile");
  if (Flavour != FlavourLahey) return true;
  if (!F.Write(&LaheyLeadByte, 1) || !F.Flush()) {
    F.Close();
    return FailWith(ErrMsg, kNoSpace, "CreateLaheyFile");
  }
  return true;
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
  if (Flavour != FlavourLahey) {
    if (!FujiGetRecLen(F, RecLen, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
    if (RecLen > MaxRecLen) return FailWith(ErrMsg, kTooLong, "GetLaheyRec");
    if (!FileRead(F, Buf, RecLen, ErrMsg) || !FujiChkRecLen(F, RecLen, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
    return true;
  }
  std::int64_t len = 0, check = 0;
  if (!GetRecLen(F, len, check, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
  RecLen = static_cast<std::int32_t>(len);  // below 2^30: always fits
  if (len > MaxRecLen) return FailWith(ErrMsg, kTooLong, "GetLaheyRec");
  if (!FileRead(F, Buf, len, ErrMsg) || !ChkRecLen(F, check, ErrMsg)) return Fail(ErrMsg, "GetLaheyRec");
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
  if (RecLen > (Flavour == FlavourLahey ? kMaxLaheyLen : std::int64_t{INT32_MAX})) {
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
  Flavour = FlavourFujitsu;
  if (NilError(RecordBuffer, ErrMsg)) return Fail(ErrMsg, "IsWhichLaheyFile");
  TLaheyFile F;
  auto fail = [&]() {
    F.Close();
    return Fail(ErrMsg, "IsWhichLaheyFile");
  };
  if (!F.OpenRead(FileName)) {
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
  if (!F.OpenRead(FileName)) {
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
  if (!IsWhichLaheyFile(FileName, Flavour, ErrMsg)) return Fail(ErrMsg, "OpenLaheyFile");
  if (!F.OpenRead(FileName)) return FailWith(ErrMsg, "No such file:" + FileName, "OpenLaheyFile");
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
  TFileFlavour flavour = FlavourFujitsu;
  return IsWhichLaheyFile(FileName, flavour, ErrMsg);
}

}  // namespace korvast::har
