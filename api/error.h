/// @file
/// The exception of the C++ interface, and the plain words of the library's
/// texts.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// The library's text of a failure in words a user reads: what went wrong,
/// without the " [Routine]" tags and line breaks of the classic text. The
/// classic texts a user meets are named in words: a missing file
/// (`nofile.har: no such file`), a file that is not a header array file
/// (`notes.txt: not a header array file`), each kind of damage
/// (`header "INTM" is damaged (its data records are cut short)`), a file that
/// cannot be created or written. Any other text keeps its words, without its
/// tags. file, when given, names the file the text is about and comes first
/// ("file: ..."), in place of the name the classic text holds.
std::string plain_words(std::string_view classic, std::string_view file = {});

/// A failure of the C++ interface. what() is the failure in plain words
/// (plain_words()), classic() the library's text exactly as its routines
/// built it, with their " [Routine]" tags. An operating-system failure of a
/// read is not turned into an Error: it arrives as the record layer's
/// RecFileIOError (a std::system_error).
class Error : public std::runtime_error {
 public:
  /// An error from the library's text: what() is its plain words.
  explicit Error(const std::string& classic);
  /// An error about the file at path: what() is the plain words of the text
  /// naming that file first.
  Error(const std::string& classic, const std::string& path);

  /// The library's text with its tags, as the classic routines give it.
  const std::string& classic() const noexcept { return classic_->classic; }
  /// The file that what() names first: the path given, else the one the
  /// classic text names (a missing file, one that cannot be created); empty
  /// when it names none.
  const std::string& file() const noexcept { return classic_->file; }

 private:
  struct Texts {
    std::string classic, file;
  };
  std::shared_ptr<const Texts> classic_;  // shared: copying an exception does not throw
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
