// Checking the header names of a file object: each legal, none twice.
#include <algorithm>
#include <string>

#include "harfile/headerrec.h"
#include "harfile/readfile.h"

namespace korvast::har {

// Looks for the first illegal header name and, only when there is none, for the first name that
// occurs twice, and puts the finding in ErrMsg as text. A bad name still gives true, so the caller
// has to look at ErrMsg, which stays empty when both scans find nothing. The check is not
// read-only: the legality scan stores accepted names back in upper case.
bool CheckHarFile(THarFile* HF, std::string& ErrMsg) {
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, "CheckHarFile");
  ErrMsg.clear();
  THeadName name;
  name.clear();
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::string msg;
  if (FindIllegalHeader(HF, name, first, msg)) {
    ErrMsg = IllegalHeaderText(name, first, msg);
  } else if (FindDuplicateHeader(HF, name, first, second)) {
    ErrMsg = DuplicateHeaderText(name, first, second);
  }
  return true;
}

std::string IllegalHeaderText(const THeadName& Name, std::int32_t Index, const std::string& Msg) {
  return "Header no " + std::to_string(Index) + ", \"" + Name.str() + "\" is illegal: \r\n" + Msg;
}

std::string DuplicateHeaderText(const THeadName& Name, std::int32_t First, std::int32_t Second) {
  return "Header \"" + Name.str() + "\" appears twice, at positions " + std::to_string(First) + " and " +
         std::to_string(Second);
}

bool FindIllegalHeader(THarFile* HF, THeadName& Name, std::int32_t& Index, std::string& ErrMsg) {
  Name.clear();
  Index = 0;
  ErrMsg.clear();
  if (HF == nullptr) return false;
  const auto n = static_cast<std::int32_t>(HeaderSlots(*HF).size());
  for (std::int32_t i = 1; i <= n; ++i) {
    THeadRec* h = HF->Headers[static_cast<std::size_t>(i)];
    if (h == nullptr) continue;
    THeadName candidate = h->HeadName;
    for (std::size_t k = 0; k < candidate.size(); ++k)
      if (candidate[k] >= 'a' && candidate[k] <= 'z') candidate[k] = static_cast<char>(candidate[k] - 'a' + 'A');
    // XX names skip the legality test and keep their stored case: "xxab" is recognised through its
    // upper-case copy, but the header still holds "xxab".
    if (candidate.view().substr(0, 2) == "XX") continue;
    if (ValidHeaderName(candidate, ErrMsg)) {
      // Names accepted before an illegal one stay rewritten although the scan ends there.
      h->HeadName = candidate;
    } else {
      Name = candidate;
      Index = i;
      return true;
    }
  }
  ErrMsg.clear();
  return false;
}

bool FindDuplicateHeader(const THarFile* HF, THeadName& Name, std::int32_t& First, std::int32_t& Second) {
  Name.clear();
  First = 0;
  Second = 0;
  if (HF == nullptr) return false;
  // The first pair (i, j) in ascending order of i, then j, whose normalised
  // names agree is: i the lowest first occurrence of any repeated name, j the
  // next occurrence of that name. Sorting the normalised names finds it
  // without comparing every pair.
  const auto n = static_cast<std::int32_t>(HeaderSlots(*HF).size());
  struct Entry {
    std::string Key;
    std::int32_t Index;
  };
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  for (std::int32_t i = 1; i <= n; ++i) {
    const THeadRec* h = HF->Headers[static_cast<std::size_t>(i)];
    if (h != nullptr) entries.push_back({NormHeadName(h->HeadName.view()), i});
  }
  // Ties go by position, so a group of equal names starts with its lowest index and is followed by
  // the next occurrence.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.Key != b.Key ? a.Key < b.Key : a.Index < b.Index;
  });
  for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
    const bool startsGroup = k == 0 || entries[k - 1].Key != entries[k].Key;
    // With normalised names B, A, B, A the sorted order is A2, A4, B1, B3: A gives 2 and 4, then B
    // starts lower and replaces them with 1 and 3. Zero can mean none found because slots count
    // from 1.
    if (startsGroup && entries[k + 1].Key == entries[k].Key && (First == 0 || entries[k].Index < First)) {
      First = entries[k].Index;
      Second = entries[k + 1].Index;
      Name = entries[k].Key;
    }
  }
  return First != 0;
}

}  // namespace korvast::har
