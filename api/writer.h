/// @file
/// Writing a file header by header.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "header.h"
#include "options.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// Writes a file one header at a time, so that no more than one header need
/// be in memory: the history headers when it is made, each header as it is
/// added. The file is written to a temporary beside path, which replaces path
/// only at commit(), as WriteHarFile replaces a file (durably unless
/// WriteOptions::durable is off). Destroyed without commit(), it removes the
/// temporary and path stays as it was. Unlike WriteHarFile it never writes a
/// regular file in place: a target that cannot be replaced by renaming (a
/// directory that refuses new files, a file with other hard links) is
/// refused with "Can't create file".
///
/// add() refuses, before writing anything of it, a header WriteHarFile would
/// refuse: an illegal or repeated name, more than 8000 headers, a header the
/// writers cannot write. The writer can go on after such a refusal. A failure
/// while writing (such as a full disk) ends the writer: later calls repeat it.
/// Movable, not copyable; one thread at a time.
class Writer {
 public:
  /// Creates the temporary beside path and writes the history headers
  /// (creating program and date from options). Throws Error when it cannot.
  explicit Writer(const std::string& path, const WriteOptions& options = {});
  /// As above, with history (an "XXHS" header, such as File::history()
  /// holds) written in place of a new "no previous history": the new file
  /// carries the history of the one it is made from. Its strings must be 60
  /// characters long; a history with no strings is left out, as File::write
  /// leaves it. Throws Error for another header or another length.
  Writer(const std::string& path, const WriteOptions& options, const Header& history);
  /// Moves; the moved-from Writer may only be destroyed or assigned to.
  Writer(Writer&&) noexcept;
  /// Moves; the moved-from Writer may only be destroyed or assigned to.
  Writer& operator=(Writer&&) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  /// Without commit(), removes the temporary: path stays as it was.
  ~Writer();

  /// Checks the header and writes it, in the writer's storage
  /// (WriteOptions::storage). Throws Error on a refusal or a failure.
  void add(const Header& header);
  /// add() with this header's storage in place of the writer's (keep: as
  /// WriteOptions::storage keep takes it).
  void add(const Header& header, Storage storage);
  /// The values of a real array for add_reals(): fill(first, values) puts
  /// the values from position first (0-based, file order) into values, every
  /// one of them (values holds what an earlier piece left there).
  using Fill = std::function<void(std::size_t first, std::span<float> values)>;
  /// Adds a real array without holding all its values: the header that
  /// Header::reals_in_place(name, description, shape, ..., dims, options)
  /// would build, written as add(header, storage) writes it, byte for byte.
  /// fill is called for one piece of `piece` values (at least 1) after
  /// another, in file order, the last one shorter when the count of values
  /// is not a multiple; small pieces are asked for a few at a time. Unless
  /// storage is Storage::full, the storage depends on the count of values
  /// that are not zero, which comes before them in the file: the pieces are
  /// then asked for twice, first to count them, and must come the same
  /// both times. Memory: those pieces and one data record, kept for the next
  /// call until commit().
  ///
  /// What Header::reals_in_place or add() refuses before the values is
  /// refused before fill is first called, with their texts, and the writer
  /// can go on. A value that is not finite (unless options.allow_nonfinite),
  /// or an exception from fill, comes when part of the header is written: it
  /// ends the writer, as a failure while writing does (path stays as it was).
  void add_reals(std::string_view name, std::string_view description, std::vector<std::size_t> shape,
                 const std::vector<Dim>& dims, std::size_t piece, const Fill& fill, Storage storage = Storage::full,
                 const BuildOptions& options = {});
  /// Puts the written file in place of path. Throws Error on a failure, after
  /// which path is as it was.
  void commit();
  std::size_t size() const;  ///< headers added so far

 private:
  Writer(const std::string& path, const WriteOptions& options, const Header* history);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
