/*
 * Draws one overwritten line on standard error while large arrays are read ahead of use.
 * LoadValues measures both the total and each advance with ValueBytes, so the steps add up to the
 * total and the bar ends at 100%.
 */
#include "tools/har/progress.h"

#include <cstdio>
#include <vector>

#include "api/console.h"
#include "tools/har/common.h"

namespace korvast::har::tool {

Progress::Progress(std::string label, std::uint64_t total, bool steps)
    : label_(std::move(label)),
      total_(total),
      shown_(total > kProgressMinBytes && IsTerminal(StdStream::Err)),
      steps_(steps) {
  if (!shown_) return;
  if (steps_) {
    Draw();
  } else {
    std::fprintf(stderr, "%s ...", label_.c_str());
    std::fflush(stderr);
  }
}

Progress::~Progress() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);  // erase the line
  std::fflush(stderr);
}

void Progress::advance(std::uint64_t amount) {
  if (!shown_ || !steps_) return;
  // Compares with what is left instead of adding first, so the sum cannot wrap and done_ never
  // passes total_: with 10 left, an advance of 25 lands on total_.
  done_ = amount > total_ - done_ ? total_ : done_ + amount;
  Draw();
}

void Progress::Draw() {
  // A shown bar has a total above kProgressMinBytes, so this never divides by zero.
  const int percent = static_cast<int>(done_ * 100 / total_);
  if (percent == drawn_) return;
  drawn_ = percent;
  constexpr int kWidth = 30;
  // At 42%, 42 * 30 / 100 gives 12 marks and 18 dots.
  const int filled = percent * kWidth / 100;
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r%s %3d%% [%s]", label_.c_str(), percent, bar.c_str());
  std::fflush(stderr);
}

std::uint64_t ValueBytes(const Header& h) {
  std::uint64_t n = 4;
  for (const std::size_t s : h.shape()) n *= s;
  return n;
}

std::uint64_t ValueBytes(std::span<const Header* const> headers) {
  std::uint64_t n = 0;
  for (const Header* h : headers) n += ValueBytes(*h);
  return n;
}

std::uint64_t ValueBytes(const File& file) {
  std::uint64_t n = 0;
  for (const Header& h : file) n += ValueBytes(h);
  return n;
}

void LoadValues(std::span<const Header* const> headers, const std::string& path) {
  Progress bar("reading " + path, ValueBytes(headers));
  if (!bar.shown()) return;
  Guarded(path, [&] {
    for (const Header* h : headers) {
      // A sparse array is read from its entries when it is used, cheaply.
      if (!StoredSparse(*h)) h->load();
      // Skipped sparse arrays are counted too, as they are part of the total.
      bar.advance(ValueBytes(*h));
    }
  });
}

void LoadValues(const File& file, const std::string& path) {
  std::vector<const Header*> all;
  for (const Header& h : file) all.push_back(&h);
  LoadValues(all, path);
}

}  // namespace korvast::har::tool
