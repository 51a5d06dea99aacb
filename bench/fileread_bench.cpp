// File::read of one given file, timed inside the process: the reference the
// Python module's reading is compared with (bench/python_bench.py). Prints
// the seconds of each read (the file read whole and one value of the header
// touched, the File not yet freed), one line per read. With "-" for the
// count it reads once for each line on standard input, so that a driver can
// alternate its reads with others' in one long-lived process, as its own.
//
//   fileread_bench FILE HEADER [count, default 1, or -]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "api/har_api.h"

namespace {

float ReadOnce(const char* Path, const char* Name) {
  const auto t0 = std::chrono::steady_clock::now();
  const korvast::har::File f = korvast::har::File::read(Path);
  const float last = f[Name].reals().back();
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("%.6f\n", std::chrono::duration<double>(t1 - t0).count());
  std::fflush(stdout);
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fileread_bench FILE HEADER [count or -]\n");
    return 2;
  }
  const std::string count = argc > 3 ? argv[3] : "1";
  float sink = 0;
  try {
    if (count == "-") {
      for (std::string line; std::getline(std::cin, line);) sink += ReadOnce(argv[1], argv[2]);
    } else {
      for (int i = 0; i < std::atoi(count.c_str()); ++i) sink += ReadOnce(argv[1], argv[2]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fileread_bench: %s\n", e.what());
    return 1;
  }
  return sink == -1.0f ? 3 : 0;  // keeps the values read alive
}
