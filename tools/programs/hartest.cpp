// hartest: the console test driver of the header array library. Run it in a
// directory holding "example.har"; it takes no arguments.
#include <exception>
#include <iostream>

#include "api/console.h"
#include "tools/lib/driver.h"

using namespace korvast::har;

int main() {
  // The console goes through the stream's own buffer, not line by line into
  // C stdio: nothing here writes with C stdio.
  std::ios::sync_with_stdio(false);
  // The same bytes on every platform (no carriage returns added on Windows).
  RawStandardStreams();
  try {
    return RunHarTest(std::cout);
  } catch (const std::exception& E) {
    // An I/O failure of a file or of the console (or any other exception)
    // ends the run here, without the error path. The lines written before it
    // are not lost: standard output is flushed before the message.
    std::cout.flush();
    std::cerr << "hartest: run stopped: " << E.what() << std::endl;
    return 2;
  }
}
