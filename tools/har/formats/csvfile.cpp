// The bytes of a CSV input for the passes of an import: a regular file read
// again from its start, anything else read once into a private temporary.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "api/fileops.h"
#include "tools/har/common.h"
#include "tools/har/formats/headercsv.h"

namespace korvast::har::tool {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, Closer>;

// The whole of from, to a temporary file that only this user can reach and
// that goes when it is closed.
Stream Spool(std::FILE* from, const std::string& name) {
  Stream copy(OpenPrivateTemporary());
  if (!copy) throw Failure(name + ": cannot make a temporary copy: " + std::strerror(errno));
  std::string block(kBlock, '\0');
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), from);
    if (n == 0) {
      if (std::ferror(from)) throw Failure(name + ": cannot read: " + std::strerror(errno));
      break;
    }
    if (std::fwrite(block.data(), 1, n, copy.get()) != n)
      throw Failure(name + ": cannot make a temporary copy: " + std::strerror(errno));
  }
  if (std::fflush(copy.get()) != 0) throw Failure(name + ": cannot make a temporary copy: " + std::strerror(errno));
  return copy;
}

}  // namespace

CsvText CsvFile(const std::string& path) {
  const bool standard_input = path == "-";
  const std::string name = standard_input ? "standard input" : path;
  std::shared_ptr<std::FILE> input;
  if (standard_input) {
    input = Spool(stdin, name);
  } else {
    Stream opened(OpenStreamNamed(path, "rb"));
    if (!opened) throw Failure(path + ": cannot open: " + std::strerror(errno));
    std::error_code ec;
    // A pipe, a FIFO or a device gives its bytes once (and a FIFO may give
    // others to a second opening): they are kept.
    if (std::filesystem::is_regular_file(PathOfName(path), ec)) input = std::move(opened);
    else input = Spool(opened.get(), name);
  }
  return [input, name](const CsvSink& sink) {
    std::FILE* file = input.get();
    if (std::fseek(file, 0, SEEK_SET) != 0) throw Failure(name + ": cannot read: " + std::strerror(errno));
    std::string block(kBlock, '\0');
    for (;;) {
      const std::size_t n = std::fread(block.data(), 1, block.size(), file);
      if (n == 0) {
        if (std::ferror(file)) throw Failure(name + ": cannot read: " + std::strerror(errno));
        break;
      }
      sink(std::string_view(block.data(), n));
    }
  };
}

}  // namespace korvast::har::tool
