// Matching a text against a fixed shape, for the tests that check a date
// and time whose digits change from run to run (without <regex>, whose
// optimised sanitizer builds draw a false -Wmaybe-uninitialized from g++ 12).
#pragma once

#include <string_view>

namespace testutil {

// True when Text has exactly Shape's length and each character matches the
// character of Shape at its place: '9' stands for any decimal digit, any
// other character for itself. "99/99/9999 99:99:99" is a date and time.
bool MatchesShape(std::string_view Text, std::string_view Shape);

}  // namespace testutil
