// The buffered byte file over a byte store (TLaheyFile) and its batches.
#include "recfile/recfile.h"

#include <cerrno>
#include <cstring>

#include "memory/memory.h"

namespace korvast::har {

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
  seekRead_ = 0;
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
  const std::int64_t want = seekRead_ > 0 && seekRead_ < bufSize_ ? seekRead_ : bufSize_;
  seekRead_ = want < bufSize_ ? want * SeekReadGrowth : 0;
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

std::int64_t TLaheyFile::ReadScattered(const TPieceOut* Pieces, int Count) {
  if (store_ == nullptr || writing_) Throw(EBADF, "read");
  std::int64_t done = 0;
  int next = 0;
  std::int64_t skip = 0;  // bytes of Pieces[next] filled
  while (next < Count && bufPos_ < bufLen_) {
    const std::int64_t room = Pieces[next].Size - skip;
    const std::int64_t take = room < bufLen_ - bufPos_ ? room : bufLen_ - bufPos_;
    if (take > 0)
      std::memcpy(static_cast<unsigned char*>(Pieces[next].Data) + skip, buf_ + bufPos_,
                  static_cast<std::size_t>(take));
    bufPos_ += take;
    done += take;
    skip += take;
    if (skip >= Pieces[next].Size) {
      ++next;
      skip = 0;
    }
  }
  if (next >= Count) return done;  // all from the buffer, which keeps the rest
  const std::int64_t pos = filePos_ + bufPos_;
  const std::int64_t r = store_->ReadScattered(pos, Pieces + next, Count - next, skip);
  if (r < 0) Throw(errno, "read");
  filePos_ = pos + r;
  bufPos_ = bufLen_ = 0;
  return done + r;
}

const std::uint8_t* TLaheyFile::Borrow(std::int64_t Count, std::int64_t Keep) {
  if (store_ == nullptr || writing_) Throw(EBADF, "read");
  if (Count <= 0 || Keep < 0 || bufLen_ - bufPos_ < Count + Keep) return nullptr;
  const std::uint8_t* p = buf_ + bufPos_;
  bufPos_ += Count;
  return p;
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

bool TLaheyFile::Holds(std::int64_t Count) {
  if (store_ != nullptr && !writing_ && size_ >= 0 && Count <= size_ - Position()) return true;
  return Count <= Size() - Position();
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
    seekRead_ = SeekReadSize;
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
  if (!f_.Flush()) return FailWith(ErrMsg, NoSpaceText, "WriteRecBuf");
  return true;
}

}  // namespace korvast::har
