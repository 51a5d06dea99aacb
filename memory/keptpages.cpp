// Mappings given back recently, kept for the next request of about their
// size.
//
// Touching fresh pages costs a fault and the kernel's zeroing of each page,
// and on virtual machines whose freed memory goes back to the host within a
// second or two, many times more: a program that reads file after file, or
// the same file again, would pay that for every array. A few mappings are
// therefore kept after their release: at most KeptCount of them, at most the
// limit in bytes together (KORVAST_HAR_KEEP_MB in MiB, default 512; 0 keeps
// none). One kept longer than KeptTime is given back by the next call here
// that does not take it. Reuse takes the smallest kept mapping that fits (of equal
// ones the last kept), and never one much larger than asked for.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "memory/detail/poison.h"
#include "memory/pages.h"

namespace korvast::har {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int KeptCount = 4;
constexpr auto KeptTime = std::chrono::seconds(10);
constexpr std::int64_t DefaultKeptMb = 512;
constexpr std::int64_t MiB = std::int64_t{1} << 20;

struct Kept {
  void* Base = nullptr;
  std::int64_t Len = 0;
  Clock::time_point Since{};
};

}  // namespace

std::int64_t KeptLimitFromText(const char* Text) {
  if (Text == nullptr || *Text == '\0') return DefaultKeptMb * MiB;
  std::int64_t mb = 0;
  for (const char* c = Text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return DefaultKeptMb * MiB;
    mb = std::min<std::int64_t>(mb * 10 + (*c - '0'), std::numeric_limits<std::int64_t>::max() / (4 * MiB));
  }
  return mb * MiB;
}

namespace {

struct KeptPages {
  std::mutex Lock;
  Kept Slots[KeptCount];
  std::int64_t Bytes = 0;
  std::int64_t Limit = KeptLimitFromText(std::getenv("KORVAST_HAR_KEEP_MB"));

  // Unmaps a kept mapping and empties its slot (under Lock).
  void Drop(Kept& K) {
    HAR_UNPOISON(K.Base, static_cast<size_t>(K.Len));  // a later mapping at this address starts clean
    UnmapPages(K.Base, K.Len);
    Bytes -= K.Len;
    K = Kept{};
  }
  // Gives back what was kept longer than KeptTime, and what is over Limit
  // (oldest first).
  void Trim(Clock::time_point Now) {
    for (Kept& k : Slots)
      if (k.Base != nullptr && Now - k.Since >= KeptTime) Drop(k);
    while (Bytes > Limit) Drop(*Oldest());
  }
  Kept* Oldest() {
    Kept* oldest = nullptr;
    for (Kept& k : Slots)
      if (k.Base != nullptr && (oldest == nullptr || k.Since < oldest->Since)) oldest = &k;
    return oldest;
  }
};

KeptPages& Pages() {
  static KeptPages* pages = new KeptPages;  // never destroyed: releases may come from static destructors
  return *pages;
}

}  // namespace

void* TakeKeptPages(std::int64_t Len, std::int64_t& MapLen) {
  KeptPages& p = Pages();
  std::lock_guard<std::mutex> lock(p.Lock);
  // Fits: at least Len, and no more than an eighth (or 2 MiB) over it.
  const std::int64_t most = Len + std::max(Len / 8, 2 * MiB);
  Kept* best = nullptr;
  for (Kept& k : p.Slots)
    if (k.Base != nullptr && k.Len >= Len && k.Len <= most &&
        (best == nullptr || k.Len < best->Len || (k.Len == best->Len && k.Since > best->Since)))
      best = &k;
  void* base = nullptr;
  if (best != nullptr) {
    base = best->Base;
    MapLen = best->Len;
    p.Bytes -= best->Len;
    *best = Kept{};
  }
  p.Trim(Clock::now());
  return base;
}

void KeepOrUnmapPages(void* P, std::int64_t Len) {
  KeptPages& p = Pages();
  std::lock_guard<std::mutex> lock(p.Lock);
  const Clock::time_point now = Clock::now();
  p.Trim(now);
  if (Len > p.Limit) {
    HAR_UNPOISON(P, static_cast<size_t>(Len));
    UnmapPages(P, Len);
    return;
  }
  // Room in count and bytes, made by giving back the oldest.
  Kept* slot = nullptr;
  for (Kept& k : p.Slots)
    if (k.Base == nullptr) slot = &k;
  if (slot == nullptr) {
    slot = p.Oldest();
    p.Drop(*slot);
  }
  while (p.Bytes + Len > p.Limit) p.Drop(*p.Oldest());
  *slot = Kept{P, Len, now};
  p.Bytes += Len;
}

void ReleaseKeptPages() {
  KeptPages& p = Pages();
  std::lock_guard<std::mutex> lock(p.Lock);
  for (Kept& k : p.Slots)
    if (k.Base != nullptr) p.Drop(k);
}

void SetKeptPagesLimit(std::int64_t Bytes) {
  KeptPages& p = Pages();
  std::lock_guard<std::mutex> lock(p.Lock);
  p.Limit = std::max<std::int64_t>(Bytes, 0);
  p.Trim(Clock::now());
}

std::int64_t KeptPagesLimit() {
  KeptPages& p = Pages();
  std::lock_guard<std::mutex> lock(p.Lock);
  return p.Limit;
}

std::int64_t KeptPagesBytes() {
  KeptPages& p = Pages();
  std::lock_guard<std::mutex> lock(p.Lock);
  return p.Bytes;
}

}  // namespace korvast::har
