// Where the bytes of a TLaheyFile live: a file of the operating system, or
// an image in memory (a read-only span for reading, a growable buffer for
// writing). TLaheyFile keeps its own buffer over either; a store only moves
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// A run of bytes in memory, one piece of a gathered write.
struct TPiece {
  const void* Data;
  std::int64_t Size;
};

// A run of memory to be filled, one piece of a scattered read.
struct TPieceOut {
  void* Data;
  std::int64_t Size;
};

class TByteStore {
 public:
  virtual ~TByteStore() = default;
  // Reads up to N1 bytes at Pos into Dst1, then up to N2 more into Dst2 (N2
  // may be 0). Returns the count that arrived, short only at the end, or -1
  // with errno set when the system reports an error.
  virtual std::int64_t ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) = 0;
  // The current size in bytes, or -1 with errno set.
  virtual std::int64_t Size() = 0;
  // Writes all Count bytes at the write position and moves it past them;
  // false when they cannot all be written.
  virtual bool Write(const void* Src, std::int64_t Count) = 0;
  // Writes the pieces in order, as Write of each would.
  virtual bool WriteGathered(const TPiece* Pieces, int Count);
  // Reads the bytes at Pos into the pieces in order, as one run; the first
  // Skip bytes of Pieces[0] are left alone (they hold bytes before Pos).
  // Returns the count that arrived, short only at the end, or -1 with errno
  // set. Here a read of each piece in turn.
  virtual std::int64_t ReadScattered(std::int64_t Pos, const TPieceOut* Pieces, int Count, std::int64_t Skip);
  // The most pieces that ReadScattered hands to the system in one call; 0
  // when it has no such call (each piece is then a read of its own).
  virtual int ScatterLimit() const { return 0; }
  // Moves the write position; false with errno set on failure.
  virtual bool SeekWrite(std::int64_t Pos) = 0;
  // Puts what was written on disk (a file's data and size); false on failure.
  virtual bool Sync() = 0;
  // Ends the access: 0, or the errno of a failing close.
  virtual int Close() = 0;
};

// A file of the operating system: a descriptor on POSIX systems, a handle
// on Windows (bytestore_posix.cpp, bytestore_win.cpp). Names are UTF-8; on
// Windows they reach the system as UTF-16. Failures leave errno set.
class TFileStore final : public TByteStore {
 public:
  ~TFileStore() override { Close(); }
  // Opens an existing file for reading. It must be a file of bytes, not a
  // directory; a pipe without a writer does not wait for one. False (and
  // closed) on failure.
  bool OpenRead(const std::string& Name);
  // Creates Name, or truncates it, for writing. False (and closed) on failure.
  bool Create(const std::string& Name);
  std::int64_t ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) override;
  std::int64_t Size() override;
  bool Write(const void* Src, std::int64_t Count) override;
  bool WriteGathered(const TPiece* Pieces, int Count) override;  // as few system calls as it takes
  // One call (preadv) for up to ScatterLimit() pieces, more only where it
  // comes back short before the end.
  std::int64_t ReadScattered(std::int64_t Pos, const TPieceOut* Pieces, int Count, std::int64_t Skip) override;
  // The system's limit of pieces per call for a regular file; 0 for any
  // other file, and on Windows.
  int ScatterLimit() const override;
  bool SeekWrite(std::int64_t Pos) override;
  bool Sync() override;
  int Close() override;

 private:
  std::intptr_t fd_ = -1;  // the descriptor or the handle; -1 when closed
  bool regular_ = false;   // a regular file (POSIX): scattered reads go to the system whole
};

// An image in memory. The span or the buffer belongs to the caller, who
// keeps it alive (and the span unchanged) while the store uses it.
class TMemoryStore final : public TByteStore {
 public:
  void OpenRead(std::span<const std::byte> Image);
  // Writes replace the contents of Out from the start; Out grows as needed.
  void OpenWrite(std::vector<std::byte>& Out);
  std::int64_t ReadAt(std::int64_t Pos, void* Dst1, std::int64_t N1, void* Dst2, std::int64_t N2) override;
  std::int64_t Size() override;
  bool Write(const void* Src, std::int64_t Count) override;  // false when Out cannot grow
  bool SeekWrite(std::int64_t Pos) override;
  bool Sync() override;
  int Close() override;

 private:
  std::span<const std::byte> image_;
  std::vector<std::byte>* out_ = nullptr;
  std::int64_t pos_ = 0;  // write position
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
