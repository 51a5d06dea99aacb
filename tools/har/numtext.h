// The shortest text of a float or double that reads back as the same value,
// in plain or exponent notation, whichever is shorter (plain on a tie): what
// std::to_chars gives without a format. Where the standard library has no
// to_chars for floating-point numbers (Emscripten's), the same digits come
// from printf's %.*e and strtod.
#pragma once

namespace korvast::har::tool {

// Each writes at most 32 characters from out and returns their end.
char* ShortestText(char* out, float v);
char* ShortestText(char* out, double v);

// The portable path itself, for the test against to_chars.
char* PortableShortestText(char* out, float v);
char* PortableShortestText(char* out, double v);

}  // namespace korvast::har::tool
