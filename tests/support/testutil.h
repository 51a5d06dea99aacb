// Helpers shared by the tests: temporary directories, whole-file bytes, hex,
// byte builders, and scoped changes of the environment and working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory $TMPDIR/<stem>-XXXXXX (Windows: in the user's temporary
// directory).
std::string MakeTempDir(const std::string& stem);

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

// The lines of the summary tests/data/<name>.summary that start with one of
// Kinds (e.g. "R "), each with its newline, by the name of the header they
// follow (blanks shown as _ turned back into blanks). False when the summary
// cannot be read.
bool SummaryLines(const std::string& name, std::initializer_list<std::string_view> Kinds,
                  std::map<std::string, std::string>& out);
// The R and B lines a summary shows for n real values (d may be nil for none):
// "R <count of values neither zero nor NaN> <sum of the finite ones %.9e>"
// and "B <NBadReals>".
std::string RealDataLines(const float* d, std::int64_t n, std::int64_t NBadReals);

// Frames independent of the library's own framing code.
Bytes LaheyFrame(const Bytes& data);    // markers of the old framing (no lead byte)
Bytes FujitsuFrame(const Bytes& data);  // 4-byte lengths
Bytes LE32(std::int32_t v);
Bytes LE32s(const std::vector<std::int32_t>& v);  // one after another
Bytes Concat(std::initializer_list<Bytes> parts);
void Append(Bytes& b, const Bytes& more);

// The bytes of a text, and back.
Bytes Str(std::string_view s);
std::string AsText(const Bytes& b);
// s cut or padded with blanks to exactly w bytes.
Bytes Pad(std::string_view s, std::size_t w);

// The bits of a 4-byte real, and back.
std::uint32_t Bits(float f);
float FromBits(std::uint32_t u);

// Sets an environment variable (unsets it for nullptr) for the life of the
// object, then restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes dir the working directory for the life of the object, then goes
// back, whatever happens in between.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path before_;
};

// Every test program keeps the per-user settings in a scratch directory of
// its own: XDG_CONFIG_HOME points there from static initialisation on (the
// modules read "UseSparse" when they start, possibly in a test environment)
// and the directory is removed when the program ends. A test binary run
// directly never reads or writes the settings of the user who runs it.
class ScratchSettings {
 public:
  ScratchSettings();
  ~ScratchSettings();
  ScratchSettings(const ScratchSettings&) = delete;
  ScratchSettings& operator=(const ScratchSettings&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t owner_;
};
inline const ScratchSettings kScratchSettings;

// Runs Body in a forked child process; Text is what Body returned. True when
// the child handed its text over and exited normally with status 0. POSIX
// systems only.
bool InChild(const std::function<std::string()>& Body, std::string& Text);

}  // namespace testutil
