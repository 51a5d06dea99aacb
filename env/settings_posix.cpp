// The settings store of POSIX systems.
//
// The key "\Software\KORVAST" is kept as one text file,
// <dir>/settings, where <dir> is $XDG_CONFIG_HOME/korvast (when that variable
// holds an absolute path), else $HOME/.config/korvast. The file begins with the
// line "[\Software\KORVAST]"; every other line is "Name=integer". Names
// compare without regard to ASCII case, as the names of the platform this
// store stands in for do; blanks around name and value are ignored; lines that
// are empty or begin with '[', '#' or ';' are skipped; when a name appears on
// several lines the last one counts. Nothing here reports an I/O problem:
// a store that cannot be read reads as "no value".
#include "env/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace korvast::har {

namespace {

const char KeyLine[] = "[\\Software\\KORVAST]";
std::mutex settingsDirLock;
std::string settingsDirOverride;  // under settingsDirLock

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// "Name=value" split into trimmed parts; false for lines that hold no value.
bool SplitLine(const std::string& line, std::string& name, std::string& value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == '[' || t[0] == '#' || t[0] == ';') return false;
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  name = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return !name.empty();
}

// A decimal 32-bit integer with an optional sign and nothing else.
bool ParseInt32(const std::string& s, std::int32_t& v) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  std::int64_t acc = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    acc = acc * 10 + (s[i] - '0');
    if (acc > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (s[0] == '-') acc = -acc;
  if (acc > INT32_MAX || acc < INT32_MIN) return false;
  v = static_cast<std::int32_t>(acc);
  return true;
}

std::string SettingsDir() {
  {
    const std::lock_guard<std::mutex> hold(settingsDirLock);
    if (!settingsDirOverride.empty()) return settingsDirOverride;
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/korvast";
  const char* home = std::getenv("HOME");
  std::string h = home != nullptr ? home : "";
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) h = pw->pw_dir;
  }
  if (h.empty()) return std::string();
  return h + "/.config/korvast";
}

// mkdir -p with mode 0700 for the parts that are missing.
bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  for (std::size_t pos = 1;; ++pos) {
    pos = dir.find('/', pos);
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the key, creating directory and file when missing, and returns its
// lines. False when the store cannot be reached.
bool OpenKey(std::vector<std::string>& lines) {
  lines.clear();
  const std::string dir = SettingsDir();
  if (!MakeDirs(dir)) return false;
  const std::string path = dir + "/settings";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string first = std::string(KeyLine) + "\n";
    bool ok = write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
    close(fd);
    if (!ok) return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return !in.bad();
}

bool FindValue(const std::vector<std::string>& lines, const std::string& name, std::string& value) {
  bool found = false;
  std::string n, v;
  for (const std::string& line : lines) {
    if (SplitLine(line, n, v) && SameName(n, name)) {
      value = v;
      found = true;
    }
  }
  return found;
}


}  // namespace

void SetSettingsDirOverride(const std::string& Dir) {
  const std::lock_guard<std::mutex> hold(settingsDirLock);
  settingsDirOverride = Dir;
}

std::string SettingsFilePath() {
  std::string dir = SettingsDir();
  return dir.empty() ? std::string() : dir + "/settings";
}

bool ReadBoolSetting(const std::string& Name) {
  std::vector<std::string> lines;
  std::string value;
  std::int32_t v = 0;
  if (!OpenKey(lines) || !FindValue(lines, Trim(Name), value) || !ParseInt32(value, v)) return false;
  return v != 0;
}

bool WriteIntSetting(const std::string& Name, std::int32_t Value) {
  const std::string name = Trim(Name);
  if (name.empty() || name.find_first_of("=\r\n") != std::string::npos || name[0] == '[' || name[0] == '#' ||
      name[0] == ';')
    return false;
  std::vector<std::string> lines;
  if (!OpenKey(lines)) return false;
  std::ostringstream out;
  bool written = false;
  std::string n, v;
  for (const std::string& line : lines) {
    if (SplitLine(line, n, v) && SameName(n, name)) {
      if (written) continue;  // earlier duplicates give way to the one value
      out << name << '=' << Value << '\n';
      written = true;
    } else {
      out << line << '\n';
    }
  }
  if (!written) out << name << '=' << Value << '\n';
  // Write beside the file, then rename, so a reader never sees half a file.
  const std::string path = SettingsFilePath();
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << out.str();
    f.flush();
    if (!f) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace korvast::har
