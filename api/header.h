/// @file
/// One header of a file: its texts, its shape and labels, and views of its
/// values; and headers built from values in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

struct THeadRec;

/// What a header holds, which says which of strings(), integers() and reals()
/// gives its values. Code that handles every kind switches on it with a case
/// for each and no default, so that a new kind is named by the compiler
/// (-Wswitch) wherever it needs handling.
enum class Kind {
  Strings,   ///< "1C": strings()
  Integers,  ///< "2I": integers()
  Reals,     ///< "RE": reals(); also an array stored as "RL" or a "2R" matrix (original_type())
};
/// "strings", "integers" or "reals".
std::string_view to_string(Kind k);

/// One dimension of a header: its set name and its element names. Both are
/// empty where the header carries no labels.
struct Dim {
  std::string set;                    ///< the set name, at most 12 characters; empty for none
  std::vector<std::string> elements;  ///< one name per element, or none
  /// Same set name and same element names in the same order.
  friend bool operator==(const Dim&, const Dim&) = default;
};

/// A header, either one of a File's (a view valid while the File lives) or
/// one built in memory (which owns its values). Movable, not copyable.
///
/// Values are in file order: the first dimension varies fastest. Indices are
/// 0-based. On a File opened lazily, the first call that needs the values
/// reads them (once, whatever the number of threads asking); a fault in the
/// header's data records is reported then, by that call.
class Header {
 public:
  /// A real array ("RE") of the given sizes (file order, at most seven) and
  /// values (their count the product of the sizes). dims, when given, has one
  /// entry per size: a set name (at most 12 characters, empty for none) and
  /// either no element names or exactly one per element (at most 12
  /// characters each). The header is checked as the writers check it.
  ///
  /// Every builder refuses, rather than cut or change, what a file would not
  /// give back as it was given: a description over 70 characters or with a
  /// character outside ' '..'~'; a set name with a character other than a
  /// letter, a digit, '_' or '@'; an element name given twice in one
  /// dimension; and (unless options.allow_nonfinite) a value that is NaN or
  /// infinite, named by its position.
  static Header reals(std::string_view name, std::string_view description, std::vector<std::size_t> shape,
                      std::span<const float> values, const std::vector<Dim>& dims = {},
                      const BuildOptions& options = {});
  /// As reals(), with the values put in place by fill instead of copied:
  /// fill is called once with the header's own array of the product of the
  /// sizes, every value zero, and writes the values there in file order.
  /// Whatever reals() refuses before looking at the values is refused before
  /// fill is called, and a value that is not finite after it returns, with
  /// the texts of reals() (tagged [Header::reals]). An exception from fill
  /// passes through, the array released. Memory: the array once, where
  /// reals() also needs the caller's copy.
  static Header reals_in_place(std::string_view name, std::string_view description, std::vector<std::size_t> shape,
                               const std::function<void(std::span<float>)>& fill, const std::vector<Dim>& dims = {},
                               const BuildOptions& options = {});
  /// An integer matrix ("2I") of rows x cols values, rows varying fastest.
  static Header integers(std::string_view name, std::string_view description, std::size_t rows, std::size_t cols,
                         std::span<const std::int32_t> values, const BuildOptions& options = {});
  /// A string header ("1C"). length is the stored length of every string:
  /// 0 takes the longest string's (at least 1); no string may be longer.
  static Header strings(std::string_view name, std::string_view description, std::span<const std::string> values,
                        std::size_t length = 0, const BuildOptions& options = {});
  /// A history header ("XXHS", a name strings() refuses) of the given
  /// lines, each at most 60 characters and stored as 60, for the history a
  /// Writer carries: such as a file's history with a line added.
  static Header history(std::span<const std::string> lines, std::string_view description = "File History");

  /// Moves; the moved-from Header may only be destroyed or assigned to.
  Header(Header&&) noexcept;
  /// Moves; the moved-from Header may only be destroyed or assigned to.
  Header& operator=(Header&&) noexcept;
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;
  /// Frees a built header's values; a File's header is only a view.
  ~Header();

  /// The name without trailing blanks, as stored (upper case).
  std::string name() const;
  /// The description, at most 70 characters.
  std::string_view description() const;
  /// The stored type: "1C", "2I", "RE" or "RL".
  std::string_view type() const;
  /// The type in the file: type(), or "2R" for a real matrix read as an array.
  std::string_view original_type() const;
  /// How the values were stored in the file: "FULL" or "SPSE" (sparse).
  std::string_view storage() const;
  /// The coefficient name of a real array (at most 12 characters, trailing
  /// blanks removed; often empty); empty for other headers.
  std::string coefficient() const;
  /// The stored length of every string of a "1C" header; 0 for other headers.
  std::size_t string_length() const;
  /// What the header holds, from its stored type.
  Kind kind() const;
  /// kind() is Kind::Reals.
  bool is_real() const { return kind() == Kind::Reals; }

  /// Sizes in file order: "1C" gives {count}, "2I" {rows, cols}, a real array
  /// one size per dimension (none for a single value).
  std::vector<std::size_t> shape() const;
  /// One entry per entry of shape().
  std::vector<Dim> dims() const;

  /// Every value of a real array in file order, without a copy.
  std::span<const float> reals() const;
  /// The "2I" values, rows varying fastest. The matrix is held by rows, so
  /// this is a copy made on the first call and kept with the header.
  std::span<const std::int32_t> integers() const;
  /// The "1C" strings, without a copy.
  std::span<const std::string> strings() const;

  /// A value of a real array other than zero: its position among the values
  /// (0-based, file order) and the value. An array holds at most 268,435,455
  /// values, so a position fits in 32 bits.
  struct Entry {
    std::uint32_t index;  ///< the position among the values, from 0
    float value;          ///< the value
  };
  /// The values of a real array widened to doubles, into out, which must
  /// have room for exactly size() values (Error otherwise), in the order of
  /// reals(); each double is exactly the float reals() gives. An array stored
  /// full or sparse on a File opened lazily, whose values are not held yet,
  /// is read from its file straight into out: its floats are never held (a
  /// later reals() reads them again), and a fault in its data records is
  /// reported here. Otherwise the values are widened from reals().
  void reals_into(std::span<double> out) const;
  /// As reals_into(std::span<double>), the floats as they are: an array read
  /// from its file straight into out is never held by the File either.
  void reals_into(std::span<float> out) const;
  /// The values of a real array in the order of reals(), given to piece a
  /// part at a time: piece(first, values) with the position of values[0].
  /// An array stored full on a File opened lazily, whose values are not held
  /// yet, is read from its file with room for one data record's values, not
  /// the array's, where its records come in order (as this library writes
  /// them). Otherwise the values come whole, in one piece from 0: and where
  /// the records turn out to come in another order, after some pieces, the
  /// whole array follows from 0 again, superseding them. A fault in the data
  /// records is reported here, possibly after some pieces. An array of no
  /// values gives no piece. piece runs while the file is held: it must not
  /// read from the same File.
  void reals_pieces(const std::function<void(std::size_t first, std::span<const float> values)>& piece) const;
  /// The number of values: the product of shape().
  std::size_t size() const;
  /// The values of a real array that are not +0, by position, each position
  /// once: zeros at every other position give reals() exactly (a -0 is an
  /// entry). An array stored sparse ("SPSE") on a File opened lazily gives
  /// them from the entries its file stores, without making the array: memory
  /// and time follow the entries stored, whatever size the array declares,
  /// and a fault in its data records is reported here. (A position stored
  /// twice counts once, with the value stored last, as reading the array
  /// takes it.) Any other array gives them from reals().
  std::vector<Entry> entries() const;

  /// One value of a real array, by indices (one per dimension, each below
  /// its size). Throws Error for another kind of header, a count of indices
  /// other than the number of dimensions or an index out of range.
  float at(std::span<const std::size_t> indices) const;
  /// As at(std::span<const std::size_t>), with the indices in braces.
  float at(std::initializer_list<std::size_t> indices) const;
  /// One value of a real array by element names (one per dimension, each
  /// dimension labelled); a name a dimension lacks throws Error.
  float at(std::span<const std::string_view> elements) const;
  /// As at(std::span<const std::string_view>), with the names in braces.
  float at(std::initializer_list<std::string_view> elements) const;

  /// Values that were infinite or not a number and were replaced on reading.
  std::int64_t bad_reals() const;

  /// Reads the values now, on a File opened lazily (nothing to do otherwise),
  /// so that a fault in the header's data records is reported here.
  void load() const;

  /// The classic record, with its values read. Valid while the header lives.
  /// For the test driver and the tests, which exercise the classic routines;
  /// the tools and bindings use the interface above.
  const THeadRec& record() const;

  /// @cond PRIVATE
  struct State;  // private to the interface's own files
  /// @endcond

 private:
  friend class File;
  friend class Writer;
  explicit Header(std::unique_ptr<State> s);
  const THeadRec& Rec() const;      // without reading the values
  const THeadRec& Loaded() const;   // with them
  template <class T>
  void RealsInto(std::span<T> out) const;  // reals_into of either width
  std::unique_ptr<State> s_;
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
