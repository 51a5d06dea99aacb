// Record files: the two framings of Fortran unformatted sequential records
// (framing.h): old Lahey (flavour 0) and new Fujitsu (flavour 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "bytestore.h"
#include "framing.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

inline constexpr std::int32_t RecordBufferSize = MaxRecLen + 1;
// The text of every write that the system refuses.
inline constexpr char NoSpaceText[] = "cannot write to disk (probably no space)";

using TFileFlavour = std::uint8_t;  // 0 old Lahey, any other value new Fujitsu
inline constexpr TFileFlavour FlavourLahey = 0;
inline constexpr TFileFlavour FlavourFujitsu = 1;
extern const char* const FlavourNames[2];  // "Old Lahey", "New Fujitsu"
inline const char* FlavourName(TFileFlavour f) { return FlavourNames[f == 0 ? 0 : 1]; }

// The buffer records are read into (flavour detection, GetRecBuf), one per
// thread. The thread that starts the module obtains its own at start and
// releases it at stop; any other thread obtains one at its first read while
// the module is started, and releases it when it ends.
extern thread_local std::uint8_t* RecordBuffer;
void RecFileModuleStart();  // obtains the calling thread's RecordBuffer (through SafeGetMem)
void RecFileModuleStop();   // releases it
void EnsureRecordBuffer();  // the calling thread's buffer, while the module is started
// Buffer (the calling thread's RecordBuffer, or nil once that is released)
// is released when the thread ends (recordbuffer_posix.cpp,
// recordbuffer_win.cpp).
void ReleaseAtThreadEnd(std::uint8_t* Buffer);

// An operating-system failure of a read, seek, position query, end-of-file
// test or close. The library never catches it.
class RecFileIOError : public std::system_error {
 public:
  RecFileIOError(int err, const std::string& what) : std::system_error(err, std::generic_category(), what) {}
};

// What a reader opens: a file by its name, or an image in memory that the
// caller keeps alive and unchanged while it is read. Name is the file name,
// or for an image the name its texts show.
struct TByteSource {
  std::string Name;
  bool InMemory = false;
  std::span<const std::byte> Image;
  static TByteSource File(std::string FileName) { return {std::move(FileName), false, {}}; }
  static TByteSource Memory(std::span<const std::byte> Bytes, std::string DisplayName) {
    return {std::move(DisplayName), true, Bytes};
  }
};

// A buffered file of bytes over a byte store: a POSIX file or an image in
// memory. The operating-system failures of a POSIX file throw
// RecFileIOError; an image never fails a read.
class TLaheyFile {
 public:
  TLaheyFile();
  ~TLaheyFile();  // closes quietly if still open
  TLaheyFile(const TLaheyFile&) = delete;
  TLaheyFile& operator=(const TLaheyFile&) = delete;

  bool OpenRead(const std::string& FileName);   // false when it cannot be opened
  // Reads the image in memory (which the caller keeps alive and unchanged
  // until Close); Name appears in the texts of errors. False only without
  // memory for the buffer.
  bool OpenImage(std::span<const std::byte> Image, const std::string& Name);
  bool Open(const TByteSource& Source);         // OpenRead or OpenImage
  bool Create(const std::string& FileName);     // create or truncate; false on failure
  // Writes into Out (cleared first, grown as needed; the caller keeps it
  // alive until Close). A write that cannot grow Out fails as a full disk.
  bool CreateImage(std::vector<std::byte>& Out, const std::string& Name);
  bool IsOpen() const { return store_ != nullptr; }

  // Reads up to Count bytes; returns how many arrived (short only at the end).
  std::int64_t Read(void* Buf, std::int64_t Count);
  // Lends the next Count bytes where they lie in the read buffer and moves
  // past them, when they and Keep more bytes are already buffered; nil (and
  // nothing moved) otherwise. The bytes stay valid until a read needs more
  // than those Keep bytes.
  const std::uint8_t* Borrow(std::int64_t Count, std::int64_t Keep);
  // The most pieces ReadScattered takes: what the store hands to the system
  // in one call (a regular file), 0 when it has no such call (an image in
  // memory, any other file, Windows) or F is not a reader.
  int ScatterLimit() const { return store_ != nullptr && !writing_ ? store_->ScatterLimit() : 0; }
  // Reads the bytes that follow the position into Pieces, in order (Count
  // at most ScatterLimit()): first those the read buffer holds, the rest
  // with one call of the system straight into the pieces. Moves past what
  // arrived and leaves the read buffer empty; returns the count that arrived,
  // short only at the end.
  std::int64_t ReadScattered(const TPieceOut* Pieces, int Count);
  // Writes Count bytes; false when the system reports an error.
  bool Write(const void* Buf, std::int64_t Count);
  // Write for bytes that stay alive and unchanged until the innermost batch
  // ends: inside a batch a large run is not copied into the buffer but
  // handed to the system by reference, gathered with the buffered bytes
  // around it in one call (writev). Outside a batch, and for a short run,
  // it is Write.
  bool WriteKept(const void* Buf, std::int64_t Count);
  bool Flush();                  // pushes buffered writes; false on an error
  // For writers: Flush, then waits until the file's data is on disk
  // (fdatasync); false on any error.
  bool Sync();
  bool Eof();                    // position at or past the size
  std::int64_t Position();
  std::int64_t Size();
  // Whether at least Count bytes follow the position. A reader answers from
  // the size it saw last when that settles it (no system call), otherwise
  // from Size().
  bool Holds(std::int64_t Count);
  void Seek(std::int64_t Pos);   // absolute
  void Close();                  // throws RecFileIOError on a failing close (of a reader)
  bool CloseChecked();           // for writers: flushes and closes, false on any error

  // Batch mode (see TRecordBatch), counted so that batches may nest. The
  // first batch of a writer moves it to the large write buffer, which it
  // keeps until it is closed (without the memory it keeps the small one).
  void BeginBatch();
  void EndBatch();
  bool InBatch() const { return batch_ > 0; }

 // Buffer sizes. A reader starts with a small buffer, so that opening a
  // file (flavour detection opens it twice more) stays cheap, and moves to
  // the large one once it has refilled it a few times. A write that does not
  // fit the write buffer goes straight to the file.
  static constexpr std::int64_t FirstReadBufSize = 1 << 16;
  static constexpr std::int64_t ReadBufSize = 1 << 18;
  static constexpr std::int64_t WriteBufSize = 1 << 16;
  static constexpr std::int64_t BatchWriteBufSize = 1 << 20;
  // A read at least as large as the buffer, with the buffer empty, goes
  // straight into the caller's memory, with DirectReadTail bytes after it
  // into the buffer in the same call.
  static constexpr std::int64_t DirectReadTail = 1 << 12;
  // The first refill after a seek outside the buffer reads only this many
  // bytes, and each further one SeekReadGrowth times the one before until a
  // whole buffer: a reader that steps over records by their markers reads a
  // marker or two at each stop (a lazily opened file a header's few records),
  // not a whole buffer of data it skips.
  static constexpr std::int64_t SeekReadSize = 1 << 10;
  static constexpr std::int64_t SeekReadGrowth = 8;
  // The shortest run that WriteKept passes by reference, and the most pieces
  // (buffered runs and references) gathered before they go to the file.
  static constexpr std::int64_t KeptWriteMin = 1 << 12;
  static constexpr int MaxPieces = 256;

 private:
  bool FillBuffer();                    // reads the next block at Position(); false at the end
  bool WriteAll(const void* Buf, std::int64_t Count);  // through the store, counting the position
  [[noreturn]] void Throw(int Err, const char* Op) const;
  void Release();                       // frees the buffer and resets the state
  // The shared steps of every open: take a buffer of BufSize bytes for the
  // (already opened) Store and set the fields; false (and the store closed)
  // without memory.
  bool Attach(TByteStore& Store, const std::string& Name, bool Writing, std::int64_t BufSize);

  TFileStore file_;
  TMemoryStore memory_;
  TByteStore* store_ = nullptr;   // file_ or memory_ while open
  bool writing_ = false;
  bool writeFailed_ = false;      // a write or flush failed: later writes and CloseChecked fail
  unsigned char* buf_ = nullptr;  // read or write buffer
  std::int64_t bufSize_ = 0;
  std::int64_t bufPos_ = 0;       // next byte in buf_
  std::int64_t bufLen_ = 0;       // valid bytes in buf_ (reading)
  std::int64_t filePos_ = 0;      // file offset of buf_[0]
  std::int64_t size_ = -1;        // size of the file as last seen (reading) or written (writing)
  std::int64_t fills_ = 0;        // buffer refills so far (reading)
  std::int64_t seekRead_ = 0;     // the next refill's size after a seek outside the buffer (0: a whole buffer)
  int batch_ = 0;                 // live TRecordBatch scopes
  // Writing by reference: the pieces listed so far, in file order (runs of
  // buf_ and the callers' runs); buf_ from mark_ to bufPos_ follows them.
  TPiece pieces_[MaxPieces];
  int nPieces_ = 0;
  std::int64_t mark_ = 0;
  std::int64_t keptBytes_ = 0;    // bytes of the callers' runs among the pieces
  std::string name_;              // for the texts of I/O errors
};

// A run of records written without a flush per record. Outside a batch,
// WriteLaheyRec and WriteRecBuf flush F at the end of every record, so that a
// failed write is reported by the routine that wrote the record. While a
// batch of F lives they leave their bytes in F's (large) buffer, which goes
// to the file whenever it is full: a failure then surfaces in the record
// routine whose write met it, with that routine's text and tag. Finish
// flushes and reports a failure as "cannot write to disk (probably no
// space) [WriteRecBuf]". A batch left without Finish (a failure path) keeps
// its bytes in F's buffer for the next flush or close.
class TRecordBatch {
 public:
  explicit TRecordBatch(TLaheyFile& F) : f_(F) { f_.BeginBatch(); }
  ~TRecordBatch() {
    if (open_) f_.EndBatch();
  }
  TRecordBatch(const TRecordBatch&) = delete;
  TRecordBatch& operator=(const TRecordBatch&) = delete;
  bool Finish(std::string& ErrMsg);  // ends the batch and flushes F

 private:
  TLaheyFile& f_;
  bool open_ = true;
};

// ---- Part of the framing that is pure arithmetic --------------------------
struct TRecLenCode {
  std::uint8_t Bytes[4];
  std::int32_t NExtra;  // 0..3; the marker is NExtra+1 bytes
};
TRecLenCode EncodeRecLen(std::int64_t V);
std::int32_t RecLenBytes(std::int64_t V);

// ---- routines ------------------------------------------------------------
bool FileRead(TLaheyFile& F, void* Buf, std::int64_t Count, std::string& ErrMsg);
// Creates FileName (or, with Out, an image in memory) and writes the old
// framing's lead byte for FlavourLahey.
bool CreateLaheyFile(TLaheyFile& F, const std::string& FileName, TFileFlavour Flavour, std::string& ErrMsg);
bool CreateLaheyImage(TLaheyFile& F, std::vector<std::byte>& Out, const std::string& Name, TFileFlavour Flavour,
                      std::string& ErrMsg);
bool GetRecLen(TLaheyFile& F, std::int64_t& RecLen, std::int64_t& RecLenCheck, std::string& ErrMsg);
bool ChkRecLen(TLaheyFile& F, std::int64_t RecLenCheck, std::string& ErrMsg);
bool FujiGetRecLen(TLaheyFile& F, std::int32_t& RecLen, std::string& ErrMsg);
bool FujiChkRecLen(TLaheyFile& F, std::int32_t RecLen, std::string& ErrMsg);
// Buf must have room for MaxRecLen bytes.
bool GetLaheyRec(TLaheyFile& F, void* Buf, std::int32_t& RecLen, TFileFlavour Flavour, std::string& ErrMsg);
// GetLaheyRec for a record whose end may belong elsewhere: when the record
// is exactly Split + DestSize bytes long, its first Split bytes go to Buf and
// the rest straight to Dest (DestSize bytes), and SplitDone is true;
// otherwise the whole record goes to Buf. The same checks and texts.
// With Lent given, the rest of a split record that F holds in its read
// buffer is not copied: *Lent points at it there (valid until the next
// read from F) and Dest is left alone; otherwise *Lent is nil.
bool GetLaheyRecSplit(TLaheyFile& F, void* Buf, std::int64_t Split, void* Dest, std::int64_t DestSize,
                      std::int32_t& RecLen, bool& SplitDone, TFileFlavour Flavour, std::string& ErrMsg,
                      const std::uint8_t** Lent = nullptr);
bool WriteLaheyRec(TLaheyFile& F, const void* Buf, std::int32_t RecLen, TFileFlavour Flavour, std::string& ErrMsg);
// Flavour detection: the framing whose first records (up to five) read
// back, the old one only after its lead byte; false with the first
// failure's text. Files and images are judged alike.
bool IsWhichLaheyFile(const std::string& FileName, TFileFlavour& Flavour, std::string& ErrMsg);
bool IsWhichLaheyFile(const TByteSource& Source, TFileFlavour& Flavour, std::string& ErrMsg);
// Detects the flavour and opens F at the first record (after the lead byte).
bool OpenLaheyFile(TLaheyFile& F, const std::string& FileName, TFileFlavour& Flavour, std::string& ErrMsg);
bool OpenLaheyFile(TLaheyFile& F, const TByteSource& Source, TFileFlavour& Flavour, std::string& ErrMsg);
bool IsLaheyFile(const std::string& FileName, std::string& ErrMsg);
bool IsLaheyFile(const TByteSource& Source, std::string& ErrMsg);

// ---- helpers shared with the structured records ------------------------------
// False with ErrMsg := "RecLen<0" or "File record too long" (no tag) when a
// record of RecLen bytes cannot be framed in the flavour: the old framing
// carries at most 2^30-5 (its trailing marker, which adds the 4 bytes of the
// leading one, must stay within 30 bits), the new one 2^31-1.
bool CheckWriteLen(std::int64_t RecLen, TFileFlavour Flavour, std::string& ErrMsg);
// Stores the leading or trailing marker of a record of RecLen bytes (RecLen
// checked by CheckWriteLen) in Out; returns its length, 1 to 4.
std::int32_t EncodeRecordMarker(std::uint8_t Out[4], std::int64_t RecLen, TFileFlavour Flavour, bool Leading);
// Writes (into F's buffer) the leading or trailing marker of a record of
// RecLen bytes; false when the write fails.
bool WriteRecordMarker(TLaheyFile& F, std::int64_t RecLen, TFileFlavour Flavour, bool Leading);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
