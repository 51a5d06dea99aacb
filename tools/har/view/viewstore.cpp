// The viewer's store of header values: read on demand on a thread of its
// own, kept within the budget, the least recently used dropped first.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>

#include "tools/har/common.h"
#include "tools/har/slice.h"
#include "tools/har/view/viewapi.h"
#ifndef __EMSCRIPTEN__
#include "tools/har/view/viewsys.h"
#endif

namespace korvast::har::tool {

namespace {

// What a header's values take in memory once read: 4 bytes a number (a "2I"
// matrix is held twice, by rows and by columns), a string its characters and
// its own size. Saturates rather than overflows.
std::size_t ValueBytes(const Header& h, Kind kind) {
  std::size_t n = 1;
  for (const std::size_t k : h.shape())
    if (__builtin_mul_overflow(n, k, &n)) return SIZE_MAX;
  const std::size_t each = kind == Kind::Strings ? 32 + 80 : kind == Kind::Integers ? 8 : 4;
  return __builtin_mul_overflow(n, each, &n) ? SIZE_MAX : n;
}

std::string Megabytes(std::size_t bytes) {
  const double mb = static_cast<double>(bytes) / (1 << 20);
  char buf[32];
  std::snprintf(buf, sizeof buf, mb < 10 ? "%.1f" : "%.0f", mb);
  return buf;
}

}  // namespace

#ifdef __EMSCRIPTEN__
// A WebAssembly module has one thread (threads would need a page isolated
// from other origins, which a page opened from disk is not): its caller reads.
class ValueStore::Reader {
 public:
  template <typename T>
  T Do(const std::function<T()>& f) {
    return f();
  }
};
#else
class ValueStore::Reader {
 public:
  // The request to stop the server is never taken by this thread.
  Reader() : thread_(viewsys::QuietThread([this] { Run(); })) {}
  ~Reader() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Runs f on the reading thread, waiting for it; its exception is thrown here.
  template <typename T>
  T Do(const std::function<T()>& f) {
    std::packaged_task<T()> task(f);
    std::future<T> done = task.get_future();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back([&task] { task(); });
    }
    wake_.notify_one();
    return done.get();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};
#endif

ValueStore::ValueStore(std::size_t budget) : budget_(budget), reader_(std::make_unique<Reader>()) {}

ValueStore::~ValueStore() = default;

std::shared_ptr<const ValueStore::Values> ValueStore::Load(const File& index, const std::string& path, const Header& h) {
  const auto kept = [&]() -> std::shared_ptr<const Values> {
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (it->first == &h) {
        held_.splice(held_.begin(), held_, it);
        return it->second;
      }
    return nullptr;
  };
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (auto v = kept()) return v;
  }
  const std::size_t bytes = ValueBytes(h, h.kind());
  if (bytes > budget_)
    throw SliceError(SliceError::Kind::kTooLarge,
                     h.name() + " needs " + Megabytes(bytes) + " MB of memory, more than the viewer's budget of " +
                         Megabytes(budget_) + " MB: start har view with --memory MB to allow more");
  // Read without the lock (it may take a while) from a File of its own,
  // which goes with the values once they are dropped. The header is found
  // there at the same place as in the index.
  const auto v = reader_->Do<std::shared_ptr<Values>>([&] {
    auto got = std::make_shared<Values>();
    got->file = OpenFile(path);
    got->bytes = bytes;
    const auto place = [&h](std::span<const Header> in) {
      for (std::size_t i = 0; i < in.size(); ++i)
        if (&in[i] == &h) return i;
      return in.size();
    };
    const std::size_t at = place(index.headers()), hat = place(index.history());
    if (at < index.headers().size() && at < got->file.headers().size()) got->header = &got->file.headers()[at];
    if (hat < index.history().size() && hat < got->file.history().size()) got->header = &got->file.history()[hat];
    if (got->header == nullptr || got->header->name() != h.name())
      throw Failure(path + " has changed since it was opened");
    switch (h.kind()) {
      case Kind::Strings:
        (void)got->header->strings();
        break;
      case Kind::Integers:
        (void)got->header->integers();
        break;
      case Kind::Reals:
        (void)got->header->reals();
        break;
    }
    return got;
  });
  const std::lock_guard<std::mutex> lock(mutex_);
  if (auto w = kept()) return w;  // read meanwhile by another request
  while (!held_.empty() && held_bytes_ + bytes > budget_) {
    held_bytes_ -= held_.back().second->bytes;
    held_.pop_back();
  }
  held_.emplace_front(&h, v);
  held_bytes_ += bytes;
  return v;
}

}  // namespace korvast::har::tool
