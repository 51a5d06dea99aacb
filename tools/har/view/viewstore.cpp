// The viewer's store of header values: read on demand on a thread of its
// own, kept within the budget, the least recently used dropped first.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

struct ValueStore::Account {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t live = 0;  // bytes of values alive or being read
  std::size_t peak = 0;
  std::uint64_t changes = 0;  // values released, or read and now alive
  std::unordered_map<const Header*, std::weak_ptr<const Values>> alive;

  void Add(std::size_t bytes) {
    live += bytes;
    peak = std::max(peak, live);
  }
  // Under the lock: bytes no longer in memory (or never read).
  void Remove(std::size_t bytes) {
    live -= bytes;
    Changed();
  }
  // Wakes the requests that wait: there may be room now, or the values they
  // wait for are in memory.
  void Changed() {
    ++changes;
    changed.notify_all();
  }
};

ValueStore::ValueStore(std::size_t budget, std::chrono::milliseconds wait)
    : budget_(budget), wait_(wait), account_(std::make_shared<Account>()), reader_(std::make_unique<Reader>()) {}

ValueStore::~ValueStore() = default;

std::size_t ValueStore::bytes() const {
  const std::lock_guard<std::mutex> lock(account_->mutex);
  return account_->live;
}

std::size_t ValueStore::peak() const {
  const std::lock_guard<std::mutex> lock(account_->mutex);
  return account_->peak;
}

// Under the lock: h's values when some are in memory, kept again as the most
// recently used.
std::shared_ptr<const ValueStore::Values> ValueStore::Alive(const Header& h) {
  const auto at = account_->alive.find(&h);
  std::shared_ptr<const Values> v = at == account_->alive.end() ? nullptr : at->second.lock();
  if (!v) return nullptr;
  const auto it = std::find_if(held_.begin(), held_.end(), [&h](const auto& e) { return e.first == &h; });
  if (it != held_.end())
    held_.splice(held_.begin(), held_, it);
  else
    held_.emplace_front(&h, v);
  return v;
}

// Reads without the lock (it may take a while) from a File of its own, which
// goes with the values once they are released. The header is found there at
// the same place as in the index.
std::unique_ptr<ValueStore::Values> ValueStore::Read(const Want& w, std::size_t bytes) {
  const Header& h = w.header;
  return reader_->Do<std::unique_ptr<Values>>([&] {
    auto got = std::make_unique<Values>();
    got->file = OpenFile(w.path);
    got->bytes = bytes;
    const auto place = [&h](std::span<const Header> in) {
      for (std::size_t i = 0; i < in.size(); ++i)
        if (&in[i] == &h) return i;
      return in.size();
    };
    const std::size_t at = place(w.index.headers()), hat = place(w.index.history());
    if (at < w.index.headers().size() && at < got->file.headers().size()) got->header = &got->file.headers()[at];
    if (hat < w.index.history().size() && hat < got->file.history().size()) got->header = &got->file.history()[hat];
    if (got->header == nullptr || got->header->name() != h.name())
      throw Failure(w.path + " has changed since it was opened");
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
}

std::shared_ptr<const ValueStore::Values> ValueStore::Load(const File& index, const std::string& path, const Header& h) {
  return LoadAll({{index, path, h}})[0];
}

std::vector<std::shared_ptr<const ValueStore::Values>> ValueStore::LoadAll(const std::vector<Want>& wants) {
  const std::size_t n = wants.size();
  // Each header counted once, however often it is asked for.
  const auto first = [&](std::size_t i) {
    for (std::size_t j = 0; j < i; ++j)
      if (&wants[j].header == &wants[i].header) return false;
    return true;
  };
  std::vector<std::size_t> bytes(n);
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Header& h = wants[i].header;
    bytes[i] = ValueBytes(h, h.kind());
    if (bytes[i] > budget_)
      throw SliceError(SliceError::Kind::kTooLarge,
                       h.name() + " needs " + Megabytes(bytes[i]) + " MB of memory, more than the viewer's budget of " +
                           Megabytes(budget_) + " MB: start har view with --memory MB to allow more");
    if (first(i) && __builtin_add_overflow(total, bytes[i], &total)) total = SIZE_MAX;
  }
  if (total > budget_)
    throw SliceError(SliceError::Kind::kTooLarge,
                     "comparing " + wants[0].header.name() + " needs " + Megabytes(total) +
                         " MB of memory for both files, more than the viewer's budget of " + Megabytes(budget_) +
                         " MB: start har view with --memory MB to allow more");
  Account& a = *account_;
  std::vector<std::shared_ptr<const Values>> got(n);
    // Values let go of here are released without the lock (their release takes it).
  std::vector<std::shared_ptr<const Values>> dropped;
  std::unique_lock<std::mutex> lock(a.mutex);
  const auto let_go = [&] {
    lock.unlock();
    dropped.clear();
    lock.lock();
  };
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  std::size_t need = 0;
  for (;;) {
    need = 0;
    bool missing = false;  // some to read (of no bytes, maybe: a size of 0)
    for (std::size_t i = 0; i < n; ++i) {
      if (!got[i]) got[i] = Alive(wants[i].header);
      if (!got[i] && first(i)) {
        need += bytes[i];
        missing = true;
      }
    }
    if (!missing) return got;
    // Room made by dropping the least recently used values not asked for
    // here; they leave memory once no answer holds them.
    for (auto it = held_.end(); a.live + need > budget_ && it != held_.begin();) {
      --it;
      if (std::find(got.begin(), got.end(), it->second) != got.end()) continue;
      dropped.push_back(std::move(it->second));
      it = held_.erase(it);
    }
    if (!dropped.empty()) {
      let_go();
      continue;
    }
    if (a.live + need <= budget_) break;
    // The rest is held by other answers: wait for one to end (or for the
    // values wanted to be read by another request), holding nothing
    // meanwhile, so that two requests each holding a part never wait for
    // each other.
    const std::uint64_t seen = a.changes;
    for (auto& v : got)
      if (v) dropped.push_back(std::move(v));
    let_go();
    if (!a.changed.wait_until(lock, deadline, [&] { return a.changes != seen; }))
      throw SliceError(SliceError::Kind::kTooLarge,
                       "the viewer's memory budget of " + Megabytes(budget_) +
                           " MB is held by other answers: try again, or start har view with --memory MB to allow more");
  }
  a.Add(need);
  lock.unlock();
  std::size_t counted = need;  // not read yet
  std::vector<bool> read(n, false);
  try {
    for (std::size_t i = 0; i < n; ++i)
      if (!got[i] && first(i)) {
        std::unique_ptr<Values> v = Read(wants[i], bytes[i]);
        counted -= bytes[i];
        // From here on their release takes their bytes off.
        got[i] = std::shared_ptr<const Values>(v.release(), [account = account_, b = bytes[i],
                                                             key = &wants[i].header](const Values* p) {
          delete p;
          const std::lock_guard<std::mutex> hold(account->mutex);
          const auto at = account->alive.find(key);
          if (at != account->alive.end() && at->second.expired()) account->alive.erase(at);
          account->Remove(b);
        });
        read[i] = true;
      }
  } catch (...) {
    lock.lock();
    a.Remove(counted);
    lock.unlock();
    throw;
  }
  lock.lock();
  for (std::size_t i = 0; i < n; ++i) {
    const Header* key = &wants[i].header;
    if (read[i]) {
      if (auto other = Alive(*key)) {
        dropped.push_back(std::exchange(got[i], std::move(other)));  // read meanwhile by another request
      } else {
        a.alive[key] = got[i];
        held_.emplace_front(key, got[i]);
      }
    } else if (!got[i]) {
      for (std::size_t j = 0; j < i; ++j)
        if (&wants[j].header == key) got[i] = got[j];
    }
  }
  a.Changed();
  lock.unlock();
  return got;
}

}  // namespace korvast::har::tool
