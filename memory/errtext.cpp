// The error-text convention: tags appended to the caller's message, and the
// common checks of pointers and counts.
#include <string>

#include "memory/memory.h"

namespace korvast::har {

bool Fail(std::string& ErrMsg, std::string_view Name) {
  ErrMsg += " [";
  ErrMsg += Name;
  ErrMsg += ']';
  return false;
}

bool FailWith(std::string& ErrMsg, std::string_view Msg, std::string_view Name) {
  ErrMsg.assign(Msg);
  return Fail(ErrMsg, Name);
}

bool NilError(const void* P, std::string& ErrMsg) {
  if (P != nullptr) return false;
  ErrMsg = "Unexpected Nil Pointer";
  return true;
}

bool NotNilError(const void* P, std::string& ErrMsg) {
  if (P == nullptr) return false;
  ErrMsg = "Expected Nil Pointer";
  return true;
}

bool NElmExceeds(std::int64_t NElm, std::int64_t Max, std::string_view MaxName, std::string& ErrMsg) {
  if (NElm <= Max) return false;
  // Appended piece by piece: g++ 12 at -O3 sees a false overlap (-Wrestrict)
  // in `"literal" + std::string&&`.
  ErrMsg = "NElm(";
  ErrMsg += std::to_string(NElm);
  ErrMsg += ")>";
  ErrMsg += MaxName;
  ErrMsg += '(';
  ErrMsg += std::to_string(Max);
  ErrMsg += ')';
  return true;
}

}  // namespace korvast::har
