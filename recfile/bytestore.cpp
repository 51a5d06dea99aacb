// The byte stores of every platform: the base and the image in memory.
#include "recfile/bytestore.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace korvast::har {

bool TByteStore::WriteGathered(const TPiece* Pieces, int Count) {
  for (int i = 0; i < Count; ++i)
    if (!Write(Pieces[i].Data, Pieces[i].Size)) return false;
  return true;
}

// Each piece is read at Pos plus what has arrived so far, so skipped bytes never count as bytes of
// the store. With Skip 10 and pieces of 100 and 50 bytes, ReadAt is asked for 90 bytes at Pos,
// then 50 at Pos + 90.
std::int64_t TByteStore::ReadScattered(std::int64_t Pos, const TPieceOut* Pieces, int Count, std::int64_t Skip) {
  std::int64_t got = 0;
  for (int i = 0; i < Count; ++i) {
    const std::int64_t from = i == 0 ? Skip : 0;
    const std::int64_t want = Pieces[i].Size - from;
    if (want <= 0) continue;
    const std::int64_t r = ReadAt(Pos + got, static_cast<unsigned char*>(Pieces[i].Data) + from, want, nullptr, 0);
    if (r < 0) return -1;
    got += r;
    // A short piece means the end was reached; the count must describe one unbroken run.
    if (r < want) break;
  }
  return got;
}

// ---- TMemoryStore -----------------------------------------------------------

void TMemoryStore::OpenRead(std::span<const std::byte> Image) {
  image_ = Image;
  out_ = nullptr;
  pos_ = 0;
}

void TMemoryStore::OpenWrite(std::vector<std::byte>& Out) {
  Out.clear();
  image_ = {};
  out_ = &Out;
  pos_ = 0;
}

std::int64_t TMemoryStore::ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) {
  const auto size = static_cast<std::int64_t>(image_.size());
  if (Pos < 0 || Pos >= size) return 0;
  // Comparing with size - Pos avoids the sum Pos + N1, which could overflow. In an image of 10
  // bytes, Pos 6 with N1 3 and N2 5 copies 3 bytes, then the 1 byte left, and returns 4.
  std::int64_t n1 = N1 < size - Pos ? N1 : size - Pos;
  if (n1 > 0) std::memcpy(Dst1, image_.data() + Pos, static_cast<std::size_t>(n1));
  if (n1 < N1 || N2 <= 0) return n1;
  const std::int64_t at = Pos + n1;
  const std::int64_t n2 = N2 < size - at ? N2 : size - at;
  if (n2 > 0) std::memcpy(Dst2, image_.data() + at, static_cast<std::size_t>(n2));
  return n1 + n2;
}

std::int64_t TMemoryStore::Size() {
  return out_ != nullptr ? static_cast<std::int64_t>(out_->size()) : static_cast<std::int64_t>(image_.size());
}

bool TMemoryStore::Write(const void* Src, std::int64_t Count) {
  if (out_ == nullptr || Count < 0) return false;
  // An empty write neither touches Src nor grows Out, even when pos_ lies past the end.
  if (Count == 0) return true;
  if (pos_ > static_cast<std::int64_t>(out_->max_size()) - Count) return false;
  const std::int64_t end = pos_ + Count;
  try {
    // Three bytes at position 4 of 10 overwrite in place and keep the tail. When growth fails,
    // pos_ and the contents stay as they were.
    if (end > static_cast<std::int64_t>(out_->size())) out_->resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  std::memcpy(out_->data() + pos_, Src, static_cast<std::size_t>(Count));
  pos_ = end;
  return true;
}

bool TMemoryStore::SeekWrite(std::int64_t Pos) {
  if (Pos < 0) {
    errno = EINVAL;
    return false;
  }
  pos_ = Pos;  // a later write past the end fills the gap with zeros, as a file does
  return true;
}

bool TMemoryStore::Sync() { return out_ != nullptr; }

// Only the pointer is dropped: what was written stays in the caller's buffer.
int TMemoryStore::Close() {
  image_ = {};
  out_ = nullptr;
  pos_ = 0;
  return 0;
}

}  // namespace korvast::har
