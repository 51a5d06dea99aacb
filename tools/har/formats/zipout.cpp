/*
 * Writes a zip archive whose members are deflated in blocks on several threads. For each member
 * the caller runs Begin, fills the text buffer and calls End; Finish comes once, after the last
 * End. Ship hands the buffer to a task, and Drain takes finished blocks in the order they were
 * shipped, writes them and joins their checksums into the member's entry. Everything written
 * passes through Put, whose running offset gives the positions that the closing directory needs.
 */
#include "tools/har/formats/zipout.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tools/har/common.h"

namespace korvast::har::tool {

namespace {

// In a 32-bit zip field this value means "see the zip64 record", so a size equal to it already
// counts as too big.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

// Appends v with its lowest byte first, as zip wants it: 0x04034b50 in 4 bytes becomes 50 4B 03
// 04. At most 8 bytes, the width of v.
void Le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Raw deflate of one block into out's memory, ended with a sync flush so
// that blocks concatenate into one stream (closed by ZipWriter::End).
ZipWriter::Block Deflate(std::string in, std::string out) {
  ZipWriter::Block b;
  b.data = std::move(out);
  b.size = in.size();
  const auto* bytes = reinterpret_cast<const Bytef*>(in.data());
  b.crc = static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(in.size())));
  z_stream z{};
  // The negative window size asks for raw deflate, without the zlib header and checksum that a zip
  // member must not have.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Failure("cannot start the compression of the workbook");
  b.data.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(b.data.data());
  z.avail_out = static_cast<uInt>(b.data.size());
  const int rc = deflate(&z, Z_SYNC_FLUSH);
  // Output space must be left over: a full buffer could mean that the flush was cut short.
  const bool whole = rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  b.data.resize(b.data.size() - z.avail_out);
  deflateEnd(&z);
  if (!whole) throw Failure("the compression of the workbook failed");
  // The text goes back with the block so that Ship can use its memory again. It is moved only now,
  // as zlib was reading from it.
  b.text = std::move(in);
  return b;
}

// MS-DOS date and time (UTC) of the members; 1980 at the earliest.
void DosTime(std::uint16_t& time, std::uint16_t& date) {
  using namespace std::chrono;
  std::int64_t secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // SOURCE_DATE_EPOCH, when set, replaces the clock, so that equal input can give equal bytes. A
  // text that is no number reads as 0 and is raised to 1980 below.
  if (const char* e = std::getenv("SOURCE_DATE_EPOCH"); e != nullptr && *e != '\0') secs = std::atoll(e);
  secs = std::max<std::int64_t>(secs, 315532800);  // 1980-01-01
  const sys_days day{days{secs / 86400}};
  const year_month_day ymd{day};
  const std::int64_t s = secs % 86400;
  // Hours, minutes and half seconds share 16 bits: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079.
  time = static_cast<std::uint16_t>((s / 3600) << 11 | (s / 60 % 60) << 5 | (s % 60) / 2);
  date = static_cast<std::uint16_t>((static_cast<int>(ymd.year()) - 1980) << 9 |
                                    static_cast<unsigned>(ymd.month()) << 5 | static_cast<unsigned>(ymd.day()));
}

}  // namespace

// hardware_concurrency may return 0 when it does not know; the clamp makes that one task.
ZipWriter::ZipWriter(OutputFile& out)
    : out_(out), parallel_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8)) {
  DosTime(time_, date_);
  text_.reserve(kBlock + 4096);
}

ZipWriter::~ZipWriter() {
  for (auto& f : pending_) {
    // wait and not get, which would throw a failed block's error out of the destructor.
    if (f.valid()) f.wait();
  }
}

void ZipWriter::Put(std::string_view bytes) {
  out_.write(bytes);
  offset_ += bytes.size();
}

void ZipWriter::Begin(const std::string& name) {
  // The offset is noted before the header is written, since the directory must point at the
  // header's first byte.
  entries_.push_back(Entry{name, offset_});
  std::string h;
  Le(h, 0x04034b50, 4);
  Le(h, 20, 2);      // version needed
  Le(h, 0x0808, 2);  // sizes in a data descriptor; UTF-8 name
  Le(h, 8, 2);       // deflated
  Le(h, time_, 2);
  Le(h, date_, 2);
  Le(h, 0, 4);  // CRC and sizes: in the descriptor
  Le(h, 0, 8);
  Le(h, name.size(), 2);
  Le(h, 0, 2);
  h += name;
  Put(h);
}

void ZipWriter::Ship() {
  if (text_.empty()) return;
  // Leaves room for one more, so at most parallel_ blocks are held at a time, however long the
  // member is.
  Drain(parallel_ - 1);
  std::string out;
  if (!spare_data_.empty()) {
    out = std::move(spare_data_.back());
    spare_data_.pop_back();
  }
  pending_.push_back(std::async(std::launch::async, [in = std::move(text_), out = std::move(out)]() mutable {
    return Deflate(std::move(in), std::move(out));
  }));
  // A moved-from string has no certain content, so it is cleared before new text is added.
  text_.clear();
  if (!spare_texts_.empty()) {
    text_ = std::move(spare_texts_.back());
    spare_texts_.pop_back();
    text_.clear();
  }
  text_.reserve(kBlock + 4096);
}

// Writes the oldest blocks until keep are left, waiting for each; get also rethrows a failure from
// Deflate. Blocks are counted to the last entry, so Begin must have run and one member must be
// drained before the next begins.
void ZipWriter::Drain(std::size_t keep) {
  Entry& e = entries_.back();
  while (pending_.size() > keep) {
    Block b = pending_.front().get();
    pending_.pop_front();
    Put(b.data);
    e.crc = static_cast<std::uint32_t>(crc32_combine(e.crc, b.crc, static_cast<z_off_t>(b.size)));
    e.size += b.size;
    e.compressed += b.data.size();
    spare_data_.push_back(std::move(b.data));
    spare_texts_.push_back(std::move(b.text));
  }
}

void ZipWriter::End() {
  Ship();
  Drain(0);
  Entry& e = entries_.back();
  // The sync flush ended the blocks on a byte boundary, so these two bytes can follow directly.
  // For an empty member they are the whole stream.
  Put(std::string_view("\x03\x00", 2));  // the last block: empty, final
  e.compressed += 2;
  std::string d;
  Le(d, 0x08074b50, 4);
  Le(d, e.crc, 4);
  const int width = e.size >= kMax32 || e.compressed >= kMax32 ? 8 : 4;
  Le(d, e.compressed, width);
  Le(d, e.size, width);
  Put(d);
}

void ZipWriter::Finish() {
  const std::uint64_t start = offset_;
  for (const Entry& e : entries_) {
    // One value that is too big moves all three to the extra field, which keeps it at a fixed 28
    // bytes: 4 for its id and length, 24 for the values.
    const bool big = e.size >= kMax32 || e.compressed >= kMax32 || e.offset >= kMax32;
    std::string c;
    Le(c, 0x02014b50, 4);
    Le(c, 45, 2);  // made by: MS-DOS, zip 4.5
    Le(c, big ? 45 : 20, 2);
    Le(c, 0x0808, 2);
    Le(c, 8, 2);
    Le(c, time_, 2);
    Le(c, date_, 2);
    Le(c, e.crc, 4);
    Le(c, big ? kMax32 : e.compressed, 4);
    Le(c, big ? kMax32 : e.size, 4);
    Le(c, e.name.size(), 2);
    Le(c, big ? 28 : 0, 2);  // extra field
    Le(c, 0, 6);             // comment, disk, internal attributes
    Le(c, 0, 4);             // external attributes
    Le(c, big ? kMax32 : e.offset, 4);
    c += e.name;
    if (big) {
      Le(c, 1, 2);
      Le(c, 24, 2);
      Le(c, e.size, 8);
      Le(c, e.compressed, 8);
      Le(c, e.offset, 8);
    }
    Put(c);
  }
  const std::uint64_t size = offset_ - start, n = entries_.size();
  std::string end;
  const bool big = n >= 0xFFFF || size >= kMax32 || start >= kMax32;
  if (big) {
    const std::uint64_t at = offset_;
    Le(end, 0x06064b50, 4);
    // The length of the record after this field: 2 + 2 + 5 * 8 = 44.
    Le(end, 44, 8);
    Le(end, 45, 2);
    Le(end, 45, 2);
    Le(end, 0, 8);  // this disk, the directory's disk
    Le(end, n, 8);
    Le(end, n, 8);
    Le(end, size, 8);
    Le(end, start, 8);
    Le(end, 0x07064b50, 4);
    Le(end, 0, 4);
    Le(end, at, 8);
    Le(end, 1, 4);
  }
  Le(end, 0x06054b50, 4);
  Le(end, 0, 4);
  // The limits double as the zip64 marks: 70000 members are written as 0xFFFF here and in full in
  // the record above.
  Le(end, std::min<std::uint64_t>(n, 0xFFFF), 2);
  Le(end, std::min<std::uint64_t>(n, 0xFFFF), 2);
  Le(end, std::min(size, kMax32), 4);
  Le(end, std::min(start, kMax32), 4);
  Le(end, 0, 2);
  Put(end);
}

}  // namespace korvast::har::tool
