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

// Starts the library once per process (settings kept in a scratch directory,
// removed again once the modules have read them).
void InitOnce();
// A per-process scratch path for NAME (on /dev/shm when it exists).
std::string ScratchPath(const std::string& name);
// The file image of an input of at least one byte: the old framing's lead
// byte 0xFD when bit 0 of the first byte is set, then the bytes after it.
std::vector<std::byte> InputImage(const std::uint8_t* data, std::size_t size);
// Removes what is left of the scratch files of process Pid (one that crashed).
void RemoveScratchOf(int Pid);

// Reading costs time and memory in proportion to the bytes of a file and
// the values its arrays hold: a header that declares a large shape with no
// element costs nothing, strings and sparse entries come from the file's
// own bytes. What stays costly is an array with elements: its values and
// the pointer slots above them are allocated, and copied and written whole,
// however few of them the file carries (a 2 KB file can hold a
// 120-million-element array: 840 MB and seconds per run). This scan (the
// library's own header reader, skipping the data records) adds up that
// cost over the headers of an input; the targets pass over an input whose
// cost exceeds the budget. HAR_FUZZ_BUDGET (a count of values) replaces the
// budget, e.g. to replay a costly regression input.
inline constexpr std::int64_t BudgetValues = std::int64_t{1} << 22;  // values and pointer slots per input
std::int64_t HeadCost(const THeadRec& H);
bool WithinBudget(const TByteSource& Source);

// A mutation that keeps the record framing of an input valid (the layout
// the targets read: a first byte of flags, bit 0 choosing the old framing,
// then the records), so that mutations reach the header and array parsers
// instead of dying at the markers: a record's bytes mutated by libFuzzer, a
// 4-byte field set to a size that matters (0, 1, -1, the largest sizes), a
// record repeated or removed, or the flags changed. An input whose records
// cannot be parsed is mutated as plain bytes. For LLVMFuzzerCustomMutator.
std::size_t MutateRecords(std::uint8_t* Data, std::size_t Size, std::size_t MaxSize, unsigned Seed);

// Empty when every ordinary header of Written came back in Read as the rules
// say it must (names, types, dimensions, labels, strings, values); otherwise
// a description of the first difference. Written is the object as it stood
// after WriteHarFile (which fills blank set names and may drop labels that
// are not complete enough to be written).
std::string CompareAfterRoundTrip(const THarFile* Written, const THarFile* Read);
// Empty when two readings of the same bytes agree on every ordinary header
// (every field read, values bit for bit, labels slot by slot); otherwise a
// description of the first difference.
std::string CompareReadings(const THarFile* A, const THarFile* B);

}  // namespace fuzzutil
