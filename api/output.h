/// @file
/// Writing an output file (a CSV, a JSON text, a workbook) the way the
/// library replaces a header array file: the bytes go to a temporary beside
/// the target, which takes the target's place only at commit().
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// A file written by chunks (any number, any size) and put in place of its
/// target at commit(). What a reader of the target sees is the old file or
/// the new one, never a mix:
/// - durable (unless switched off, as for Writer): the data is on disk before
///   the target is replaced, and the directory's entries after;
/// - a target that exists keeps its mode (and owner and group, as far as this
///   user may give them); a new file takes the mode the umask gives;
/// - a symbolic link is followed: the file it points to is replaced, the
///   link stays;
/// - temporaries left by a writer that was killed are removed by the next.
/// A target that cannot be replaced by renaming (a directory that refuses new
/// files, a file with other hard links) is refused with "Can't create file";
/// a target that is not a regular file (a device, a pipe) is written
/// directly. Destroyed without commit(), it removes the temporary and the
/// target stays as it was. Failures throw Error. Movable, not copyable; one
/// thread at a time.
class OutputFile {
 public:
  /// Creates the temporary for path; durable unset: the process's setting
  /// (see WriteOptions::durable).
  explicit OutputFile(const std::string& path, std::optional<bool> durable = std::nullopt);
  /// Moves; the moved-from OutputFile may only be destroyed or assigned to.
  OutputFile(OutputFile&&) noexcept;
  /// Moves; the moved-from OutputFile may only be destroyed or assigned to.
  OutputFile& operator=(OutputFile&&) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Without commit(), removes the temporary: the target stays as it was.
  ~OutputFile();

  /// Appends bytes (buffered).
  void write(std::string_view bytes);
  /// Appends size bytes from data (buffered).
  void write(const void* data, std::size_t size);
  /// A stream that appends to the file through its own buffer; a failure to
  /// write is thrown as Error from the output operation that meets it.
  std::ostream& stream();

  /// For a library that writes a file by its name itself: the name of the
  /// file to write (the temporary), which the library opens to create it
  /// (or to truncate it: on some systems it is there already) and writes
  /// whole before commit(). Not mixed with write().
  const std::string& written_path() const;

  /// Puts the file in place of the target. After a failure the target is
  /// as it was and the writer is done.
  void commit();

  const std::string& path() const;  ///< the target as given

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
