// Module start and the error helpers of the C++ interface.
#include "api/detail/internal.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>
#include <system_error>

#include "env/env.h"

namespace korvast::har::detail {

// The static local is one object for all calls, so a repeated call is cheap; the header builders
// call this before they check a name or make a record.
void EnsureModules() {
  static Once started;
  started.run([] { StartModules(); });
}

// The place goes last in brackets, so a message reads like: Rows 5000000000 too large
// [Header::integers].
void Throw(std::string_view Msg, std::string_view Where) {
  throw Error(std::string(Msg) + " [" + std::string(Where) + "]");
}

std::string TrimmedName(const THeadRec& H) {
  std::string s = H.HeadName.str();
  TrimRightStr(s);
  return s;
}

// Appended piece by piece: g++ 12 at -O3 takes `"literal" + std::string&&`
// for an overlapping copy (a false -Wrestrict, GCC bug 105651).
void CheckOpen(const LazySource& Source, const THeadRec& H) {
  if (Source.Closed) Throw("Header " + Quoted(TrimmedName(H)) + ": its file was closed before its values were read", "Header");
}

// A quote inside S is not escaped, so the result suits messages and not text that is parsed again.
std::string Quoted(std::string_view S) {
  std::string r(1, '"');
  r += S;
  r += '"';
  return r;
}

std::string Trimmed(std::string_view S) {
  std::string r(S);
  TrimRightStr(r);
  return r;
}

TFileFlavour FlavourOf(Framing F) { return F == Framing::old_lahey ? FlavourLahey : FlavourFujitsu; }

// The return after the switch serves a value outside the enumerators.
std::int32_t ThresholdOf(Storage S) {
  switch (S) {
    case Storage::automatic:
    case Storage::keep:
      return SparseThreshold;
    case Storage::full:
      return 100;
    case Storage::sparse:
      return -1;
  }
  return SparseThreshold;
}

// The date given in the options wins and is returned unchanged; next comes SOURCE_DATE_EPOCH, then
// the clock. With the variable set to 86400 the result is "1970-01-02 00:00:00 UTC".
std::string DateTextOf(const WriteOptions& O) {
  if (!O.date.empty()) return O.date;
  std::time_t when = std::time(nullptr);
  const std::string epoch = GetEnvVar("SOURCE_DATE_EPOCH", "");
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(epoch.data(), epoch.data() + epoch.size(), seconds);
  // The number must fill the whole variable: "12x" stops the parse early, and such a value, like a
  // negative one, leaves the clock time in use without an error.
  if (!epoch.empty() && epoch[0] != '-' && ec == std::errc() && end == epoch.data() + epoch.size() &&
      seconds <= 32535215999LL)  // 3000-12-31 23:59:59, the last time Windows converts
    when = static_cast<std::time_t>(seconds);
  const std::tm t = UtcTimeOf(when);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &t);
  return buf;
}

}  // namespace korvast::har::detail

namespace korvast::har {

std::string_view to_string(Framing f) { return f == Framing::old_lahey ? "old" : "new"; }

void set_kept_memory_limit(std::size_t bytes) {
  // The limit is capped before the cast because a size_t above the int64 maximum would turn
  // negative.
  SetKeptMemoryLimit(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max())));
}
std::size_t kept_memory_limit() { return static_cast<std::size_t>(KeptMemoryLimit()); }
std::size_t kept_memory() { return static_cast<std::size_t>(KeptMemoryBytes()); }
void release_kept_memory() { ReleaseKeptMemory(); }

}  // namespace korvast::har
