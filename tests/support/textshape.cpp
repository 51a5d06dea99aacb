/*
 * Compares a text with its shape character by character, after unequal lengths have already ruled
 * out a match.
 */
#include "support/textshape.h"

namespace testutil {

bool MatchesShape(std::string_view Text, std::string_view Shape) {
  if (Text.size() != Shape.size()) return false;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char t = Text[i];
    const char s = Shape[i];
    if (s == '9' ? !(t >= '0' && t <= '9') : t != s) return false;
  }
  return true;
}

}  // namespace testutil
