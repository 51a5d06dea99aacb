// Shared pieces of the fuzz targets: module start, scratch files in memory
// backed storage, and the comparison of a file object with what came back
// after writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "harfile/harfile.h"

using namespace korvast::har;

namespace fuzzutil {

// Starts the library once per process (settings kept in a scratch directory,
// removed again once the modules have read them).
void InitOnce();
// A per-process scratch path for NAME (on /dev/shm when it exists).
std::string ScratchPath(const std::string& name);
// Removes what is left of the scratch files of process Pid (one that crashed).
void RemoveScratchOf(int Pid);
// Removes the scratch file at the end of the run that made it (the path must
// outlive the run, as the targets' static ones do), however the
// run returns: a fuzzer ended by a signal, a time-out or a memory limit
// leaves at most the files of the run it was in.
class RemovedAfterRun {
 public:
  explicit RemovedAfterRun(const std::string& path) : path_(path) {}
  ~RemovedAfterRun();
  RemovedAfterRun(const RemovedAfterRun&) = delete;
  RemovedAfterRun& operator=(const RemovedAfterRun&) = delete;

 private:
  const std::string& path_;
};
// Writes the bytes to PATH; aborts when that is impossible (not a finding).
void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size);

// Files may declare arrays of up to 268,435,455 elements (with gigabytes of
// pointer blocks above the values) and string vectors of millions of slots
// in a few bytes; reading them is correct but takes seconds, and an input
// that does it keeps the fuzzer from everything else. The limits themselves
// are covered by unit tests. This scan (the library's own header reader,
// skipping the data records) tells whether every header that can be read
// stays within a budget small enough for fuzzing speed; the targets pass
// over the input otherwise.
inline constexpr std::int64_t BudgetElements = std::int64_t{1} << 16;  // values, or pointer slots, per header
inline constexpr std::int64_t BudgetStrings = std::int64_t{1} << 14;   // slots of one string vector
bool WithinBudget(const std::string& Path);

// Empty when every ordinary header of Written came back in Read as the rules
// say it must (names, types, dimensions, labels, strings, values); otherwise
// a description of the first difference. Written is the object as it stood
// after WriteHarFile (which fills blank set names and may drop labels that
// are not complete enough to be written).
std::string CompareAfterRoundTrip(const THarFile* Written, const THarFile* Read);

}  // namespace fuzzutil
