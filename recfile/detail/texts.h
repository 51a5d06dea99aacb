// Texts shared by the files of recfile/; not part of its public headers.
#pragma once

namespace korvast::har::detail {

inline constexpr char EndOfFileText[] = "Unexpected end-of-file [FileRead]";
inline constexpr char TooLongText[] = "File record too long";

}  // namespace korvast::har::detail
