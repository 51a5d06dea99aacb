/// @file
/// Options of reading and writing through the C++ interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// The record framing of a file: the old one (markers of 1 to 4 bytes after a
/// lead byte) or the new one (4-byte lengths).
enum class Framing { old_lahey, new_fujitsu };
/// "old" or "new".
std::string_view to_string(Framing f);

/// How real arrays are stored: by the user's "UseSparse" setting (sparse when
/// more than 70% of the values are zero, full when the setting is off), or
/// always full, or always sparse, or (keep, for Writer) each header as it was
/// stored: a header read from a file as its storage() says, a header built in
/// memory by the automatic rule. File::write takes keep as automatic.
enum class Storage { automatic, full, sparse, keep };

/// Options of reading a file (File::read, File::open).
struct ReadOptions {
  bool skip_bad = false;  ///< step over headers whose details cannot be read (File::bad_seen tells)
  bool sort = false;      ///< headers in name order, history names first
};

/// Options of building a header in memory (Header::reals).
struct BuildOptions {
  /// Take values that are not finite (NaN, infinities) as they are. A file
  /// cannot hold them: written, each reads back as the library's marker of a
  /// bad value. Off: such a value is refused.
  bool allow_nonfinite = false;
};

/// Options of writing a file (File::write, Writer).
struct WriteOptions {
  /// File::write: the file's own framing when not given; Writer: the new one.
  std::optional<Framing> framing;
  /// How real arrays are stored (see Storage).
  Storage storage = Storage::automatic;
  std::string program = "unknown";  ///< the creating program, in the "XXCR" header
  std::string date;                 ///< the creation text, in "XXCD"; empty: the time now (UTC)
  /// Put the new file's data on disk before it replaces the target, and the
  /// directory after. Unset: the process's setting (on unless the
  /// environment variable KORVAST_HAR_SYNC is "0"). Off suits scratch output.
  std::optional<bool> durable;
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
