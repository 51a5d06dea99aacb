// A zip archive written front to back through an OutputFile (the workbook's
// container): each member deflated at zlib's fastest level, in blocks of
// 1 MiB compressed side by side on the machine's processors (a few blocks in
// flight, so memory stays bounded whatever the size of a member), its CRC
// and sizes in a data descriptor after its data, zip64 records where a size,
// an offset or the count of members passes what 32 (16) bits hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "api/output.h"

namespace korvast::har::tool {

class ZipWriter {
 public:
  // Members are stamped with the time of SOURCE_DATE_EPOCH when it is set,
  // else the current time (UTC).
  explicit ZipWriter(OutputFile& out);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  // Starts a member called name (UTF-8); the one before must be ended.
  void Begin(const std::string& name);
  // The member's bytes not yet handed on: append to it, then call Spill().
  std::string& text() { return text_; }
  void Spill() {
    if (text_.size() >= kBlock) Ship();
  }
  void Write(std::string_view bytes) {
    text_ += bytes;
    Spill();
  }
  void End();
  // Writes the central directory; nothing may be added after it.
  void Finish();

  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  // One block deflated: its bytes end on a byte boundary (a sync flush).
  struct Block {
    std::string data;  // deflated, ending on a byte boundary (sync flush)
    std::string text;  // what was deflated, its memory kept for the next
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
  };

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0, compressed = 0, size = 0;
    std::uint32_t crc = 0;
  };
  void Ship();
  void Drain(std::size_t keep);
  void Put(std::string_view bytes);

  OutputFile& out_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::string text_;
  std::deque<std::future<Block>> pending_;
  // The memory of blocks written, taken again by the next ones (fresh
  // memory costs its pages' first touch).
  std::vector<std::string> spare_texts_, spare_data_;
  std::size_t parallel_;
  std::uint16_t time_ = 0, date_ = 0;
};

}  // namespace korvast::har::tool
