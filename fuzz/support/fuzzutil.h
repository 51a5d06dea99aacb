// Shared pieces of the fuzz targets: module start, scratch files in memory
// backed storage, and the comparison of a file object with what came back
// after writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harfile/harfile.h"

using namespace korvast::har;

namespace fuzzutil {

// Starts the library once per process (settings kept in a scratch directory).
void InitOnce();
// A per-process scratch path for NAME (on /dev/shm when it exists).
std::string ScratchPath(const std::string& name);
// The file image of an input of at least one byte: the old framing's lead
// byte 0xFD when bit 0 of the first byte is set, then the bytes after it.
std::vector<std::byte> InputImage(const std::uint8_t* data, std::size_t size);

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
bool WithinBudget(const TByteSource& Source);

// Empty when every ordinary header of Written came back in Read as the rules
// say it must (names, types, dimensions, labels, strings, values); otherwise
// a description of the first difference. Written is the object as it stood
// after WriteHarFile (which fills blank set names and may drop labels that
// are not complete enough to be written).
std::string CompareAfterRoundTrip(const THarFile* Written, const THarFile* Read);

}  // namespace fuzzutil
