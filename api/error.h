/// @file
/// The exception of the C++ interface.
#pragma once

#include <stdexcept>
#include <string>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// A failure of the C++ interface. what() is the library's text with its
/// " [Routine]" tags exactly as the routine built it. An operating-system
/// failure of a read is not turned into an Error: it arrives as the record
/// layer's RecFileIOError (a std::system_error).
class Error : public std::runtime_error {
 public:
  /// An error whose what() is the given text.
  explicit Error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
