// The helpers that differ between platforms: Windows.
#include "support/testutil.h"

#include <windows.h>
#include <process.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testutil {

std::string MakeTempDir(const std::string& stem) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string((GetTickCount64() + attempt * 7919u) % 1000000u);
    std::error_code ec;
    const std::filesystem::path dir = base / name;
    if (std::filesystem::create_directory(dir, ec)) return dir.generic_string();
  }
  throw std::runtime_error("cannot make a temporary directory");
}

// The settings are the registry of the (scratch) Wine or Windows user; the
// variable is set as elsewhere so that tests see the same environment.
ScratchSettings::ScratchSettings() : dir_(MakeTempDir("hartest-config")), owner_(_getpid()) {
  _putenv_s("XDG_CONFIG_HOME", dir_.c_str());
}

ScratchSettings::~ScratchSettings() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  _putenv_s(name, value ? value : "");  // an empty value removes the variable
}
ScopedEnv::~ScopedEnv() { _putenv_s(name_.c_str(), old_ ? old_->c_str() : ""); }

}  // namespace testutil
