// The workbook's zip writer on its own: what Python's zipfile (a reader
// that checks every CRC) reads back from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "api/output.h"
#include "support/testutil.h"
#include "tools/har/formats/zipout.h"

namespace {

using korvast::har::OutputFile;
using korvast::har::tool::ZipWriter;

// Runs script with the arguments; its standard output.
std::string Python(const testutil::TempDir& dir, const std::string& script, const std::string& args) {
  const std::string out = dir.file("read.txt");
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + args + " > " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Members empty, small and of many blocks (a text that does not repeat, so
// that each block's deflate is its own), and more members than the 16 bits
// of the classic end record count: its zip64 records.
TEST(ZipOut, MembersOfEverySizeAndZip64Counts) {
  testutil::TempDir dir;
  const std::string path = dir.file("t.zip");
  std::string big;
  for (std::uint64_t i = 0; big.size() < 3 * ZipWriter::kBlock + 12345; ++i) big += std::to_string(i * 7919 % 100003) + ',';
  const int many = 70000;
  {
    OutputFile file(path, false);
    ZipWriter zip(file);
    zip.Begin("empty");
    zip.End();
    zip.Begin("small");
    zip.Write("a small text");
    zip.End();
    zip.Begin("big");
    for (std::size_t at = 0; at < big.size(); at += 1000) zip.Write(std::string_view(big).substr(at, 1000));
    zip.End();
    for (int i = 0; i < many; ++i) {
      zip.Begin("m/" + std::to_string(i));
      zip.Write(std::to_string(i));
      zip.End();
    }
    zip.Finish();
    file.commit();
  }
  std::ofstream(dir.file("big.txt"), std::ios::binary) << big;
  const std::string text = Python(dir,
      "import struct, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "end64 = d.rfind(b'PK\\x06\\x06')\n"
      "at = struct.unpack('<Q', d[d.rfind(b'PK\\x06\\x07') + 8:][:8])[0]\n"
      "print(z.testzip(), len(z.namelist()), z.read('empty') == b'', z.read('small').decode(),\n"
      "      z.read('big') == open(sys.argv[2], 'rb').read(), z.read('m/69999').decode(),\n"
      "      at == end64, struct.unpack('<Q', d[end64 + 32:end64 + 40])[0])",
      path + " " + dir.file("big.txt"));
  const std::string count = std::to_string(many + 3);
  EXPECT_EQ(text, "None " + count + " True a small text True 69999 True " + count + "\n");
}

}  // namespace
