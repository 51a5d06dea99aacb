/// @file
/// Options of reading and writing through the C++ interface.
#pragma once

#include <cstddef>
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

/// Options of building a header in memory (Header::reals; reserved_name for
/// every builder).
struct BuildOptions {
  /// Take values that are not finite (NaN, infinities) as they are. A file
  /// cannot hold them: written, each reads back as the library's marker of a
  /// bad value. Off: such a value is refused.
  bool allow_nonfinite = false;
  /// The coefficient name of a real array (at most 12 characters; empty for
  /// none), as Header::coefficient gives it back.
  std::string coefficient{};
  /// Take a name starting "XX", which the library keeps for its own headers:
  /// for a history header ("XXHS" for Writer) or an ordinary header so named
  /// in the file a header is rebuilt from. Off: such a name is refused.
  bool reserved_name = false;
};

/// Options of writing a file (File::write, Writer).
struct WriteOptions {
  /// File::write: the file's own framing when not given; Writer: the new one.
  std::optional<Framing> framing;
  /// How real arrays are stored (see Storage).
  Storage storage = Storage::automatic;
  std::string program = "unknown";  ///< the creating program, in the "XXCR" header
  /// The creation text, in "XXCD"; empty: the time now (UTC), or, when the
  /// environment variable SOURCE_DATE_EPOCH holds a whole number of seconds
  /// since 1970 (up to the end of year 3000), that time, so that writing the
  /// same data twice gives the same bytes.
  std::string date;
  /// Put the new file's data on disk before it replaces the target, and the
  /// directory after. Unset: the process's setting (on unless the
  /// environment variable KORVAST_HAR_SYNC is "0"). Off suits scratch output.
  std::optional<bool> durable;
};

/// Large blocks of values that the library releases (the arrays of a File
/// that is destroyed, the buffers of a write) are kept for a few seconds, up
/// to a limit in bytes, and handed out again for the next block of about
/// their size: reading file after file, or the same file again, then reuses
/// memory instead of touching fresh pages, which costs a fault and the
/// system's zeroing of each page, and far more on virtual machines that give
/// freed memory back to their host. A block kept longer is given back at the
/// library's next large allocation or release. The first limit comes from
/// the environment variable KORVAST_HAR_KEEP_MB (MiB, a whole number; 0
/// keeps none), else 512 MiB. Setting a lower limit gives back at once what
/// is over it.
void set_kept_memory_limit(std::size_t bytes);
/// The limit of set_kept_memory_limit, in bytes.
std::size_t kept_memory_limit();
/// The bytes kept for reuse now.
std::size_t kept_memory();
/// Gives every kept block back to the system now.
void release_kept_memory();

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
