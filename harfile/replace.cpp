// What every platform's replacement shares: whether writes are synced,
// opening the file written, closing it before the replacement.
#include "harfile/replace.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "memory/memory.h"

namespace korvast::har {

namespace {

// Stands alone and guards no other data, so relaxed loads and stores are enough.
std::atomic<bool> syncWrites{true};

}  // namespace

void ReadSyncSetting() {
  const char* v = std::getenv(SyncEnvVar);
  // The null test comes first because a string_view cannot be built from a null pointer.
  syncWrites.store(v == nullptr || std::string_view(v) != "0", std::memory_order_relaxed);
}

bool SyncWritesByDefault() { return syncWrites.load(std::memory_order_relaxed); }

bool TReplacement::OpenNamed(TLaheyFile& F, const std::string& Name, TFileFlavour Flavour,
                             std::string& ErrMsg) const {
  if (CreateLaheyFile(F, Name, Flavour, ErrMsg)) return true;
  // rfind from position 0 tests only the start of the text. A match is reworded with the caller's
  // name, since Name may be the temporary's path; other failures pass unchanged.
  if (ErrMsg.rfind("Can't create file: ", 0) == 0) return CantCreate(ErrMsg);
  return false;
}

bool TReplacement::OpenInPlace(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) const {
  return OpenNamed(F, final_, Flavour, ErrMsg);
}

bool TReplacement::CloseWritten(TLaheyFile& F, std::string& ErrMsg) const {
  // Handed over by name: the caller has put the data on disk.
  const bool synced = !sync_ || !regular_ || byName_ || F.Sync();
  if (!F.CloseChecked() || !synced) return FailWith(ErrMsg, "cannot write to disk (probably no space)", "WriteHarFile");
  ErrMsg.clear();
  return true;
}

bool TReplacement::CantCreate(std::string& ErrMsg) const {
  return FailWith(ErrMsg, "Can't create file: " + given_, "CreateLaheyFile");
}

}  // namespace korvast::har
