/// @file
/// Writing a file header by header.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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
