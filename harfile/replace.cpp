// What every platform's replacement shares: whether writes are synced.
#include "harfile/replace.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace korvast::har {

namespace {

std::atomic<bool> syncWrites{true};

}  // namespace

void ReadSyncSetting() {
  const char* v = std::getenv(SyncEnvVar);
  syncWrites.store(v == nullptr || std::string_view(v) != "0", std::memory_order_relaxed);
}

bool SyncWritesByDefault() { return syncWrites.load(std::memory_order_relaxed); }

}  // namespace korvast::har
