// Small helpers shared by the benchmark programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchutil {

// Seconds on the steady clock.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Prints "program: what" to standard error and exits with status 2.
[[noreturn]] inline void Die(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(2);
}

// The name of header i of a file of up to 8000: A000 .. H999.
inline std::string HeaderName(std::size_t i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "H%03zu", i % 1000);
  std::string n = buf;
  n[0] = static_cast<char>('A' + i / 1000);
  return n;
}

}  // namespace benchutil
