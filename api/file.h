/// @file
/// A header array file in memory: read whole, opened lazily (an index first,
/// each header's values on first use) or built; written whole.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "header.h"
#include "options.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

struct THarFile;

/// A file: its ordinary headers in the order the classic reader keeps them
/// (file order, with any other "XX" headers first), and its history headers
/// apart. Movable, not copyable. Headers and views of their values stay valid
/// while the File lives (also when it is moved). Reading different Files from
/// several threads at once is safe, and so is reading one File from several
/// threads; changing a File (add) while others read it is not.
class File {
 public:
  /// An empty file of the new framing, to add built headers to.
  File();
  /// Reads a whole file, as ReadHarFile does.
  static File read(const std::string& path, const ReadOptions& options = {});
  /// Reads a whole file from an image of its bytes in memory.
  static File read(std::span<const std::byte> image, const ReadOptions& options = {});
  /// Reads only the index of a file: every header's texts, type, sizes and
  /// labels, stepping over the data records without reading them. Each
  /// header's values are read the first time they are asked for, from the
  /// file kept open until the File is gone.
  static File open(const std::string& path, const ReadOptions& options = {});

  /// Moves; the moved-from File may only be destroyed or assigned to.
  File(File&&) noexcept;
  /// Moves; the moved-from File may only be destroyed or assigned to.
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  /// Closes a lazily opened file; every Header and view of it goes with it.
  ~File();

  /// The number of ordinary headers (history headers not counted).
  std::size_t size() const;
  /// The ordinary headers, in order.
  std::span<const Header> headers() const;
  /// The first of headers(), for range-for over the File.
  auto begin() const { return headers().begin(); }
  /// The end of headers().
  auto end() const { return headers().end(); }
  /// A header by name, compared as the library compares them (upper case,
  /// blanks ignored, four characters); null when there is none.
  const Header* find(std::string_view name) const;
  /// As find(), but a name the file lacks throws Error.
  const Header& operator[](std::string_view name) const;
  /// The history headers "XXCD", "XXCR", "XXHS" and "XXFF", those the file has.
  std::span<const Header> history() const;
  /// The record framing the file was read in (new for a File built in memory).
  Framing framing() const;
  /// True when headers were stepped over as bad (ReadOptions::skip_bad).
  bool bad_seen() const;

  /// Appends a header built in memory; the File takes it over. A name already
  /// held is refused.
  void add(Header header);

  /// Writes the file as WriteHarFile does (same checks, texts, order and
  /// bytes), replacing path only once everything is written. A lazily opened
  /// File reads every header's values first.
  void write(const std::string& path, const WriteOptions& options = {}) const;

  /// Reads every header's values now (see Header::load).
  void load() const;

  /// Closes a lazily opened file before the File goes: values read already
  /// stay valid, a header whose values were not read throws Error when they
  /// are asked for. Does nothing to a File read whole or built; closing
  /// twice is harmless.
  void close();
  /// True once close() was called on a lazily opened file.
  bool closed() const;

  /// The classic file object, every header's values read. Valid while the
  /// File lives; not to be changed. For the test driver and the tests.
  const THarFile& record() const;

 private:
  struct Impl;
  explicit File(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
