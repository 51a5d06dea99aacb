// Helpers shared by the tests: temporary directories, whole-file bytes, hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);
// "10 41 42" -> {0x10, 0x41, 0x42}; blanks between bytes are optional.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& data);
// Path of a file under tests/data.
std::string DataFile(const std::string& name);

// Frames independent of the library's own framing code.
Bytes LaheyFrame(const Bytes& data);    // markers of the old framing (no lead byte)
Bytes FujitsuFrame(const Bytes& data);  // 4-byte lengths
Bytes LE32(std::int32_t v);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace testutil
