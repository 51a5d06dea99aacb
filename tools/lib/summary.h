// A file object in memory as text, one line per fact: the format of the
// summaries beside the interoperability files in tests/data (see their
// README), shared by the tests and the console tools:
//
//   flavour F
//   H <name, blanks shown as _> <type> <storage>
//   D <sizes>          1C: strings, length; 2I/2R: rows, columns;
//                      real arrays: the seven sizes, file dimension 1 first
//   T <description, trailing blanks removed>
//   S <i> |<string>|   1C
//   I <non-zero count> <exact sum>                          2I
//   L <coeff> <stknow 0/1> <acdim> <set>:<kind>:<elno> ...  labelled arrays
//   E <dimension> <element names, comma-joined>             dims with names
//   R <count of values neither zero nor NaN> <sum %.9e>     real data
//   B <non-finite values>
//
// What memory can and cannot tell about the file it came from:
//  - Order: "XXCD", "XXCR", "XXHS", "XXFF" (those present), then slots
//    1..NHeaders of the table in table order (nil slots skipped).
//  - Type: a real array read from "2R" shows "2R" (its OrigType) with its
//    rows and columns; any other real array shows "RL" while its labels are
//    unknown (stknow False) and "RE" otherwise. An "RL" shows no L line.
//  - Names, kinds and descriptions are shown as held, i.e. after the reading
//    rules (cleaned set names, 'n' read as 'u', "Unk" names of 'u' dimensions
//    emptied, completed header names, cleaned descriptions).
//  - B is NBadReals plus the non-finite values still held; values replaced
//    by 424242.0 on reading count in R like any other value.
#pragma once

#include <string>

#include "harfile/harfile.h"

namespace korvast::har {

// The lines of one header (H must not be nil), and of a whole file object
// ("<nil>" for nil); neither changes or keeps anything.
std::string HeadSummary(const THeadRec* H);
std::string HarFileSummary(const THarFile* HF);

}  // namespace korvast::har
