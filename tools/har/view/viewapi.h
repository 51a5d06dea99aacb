// The viewer's requests, apart from HTTP: each takes the request's query
// parameters and gives the status, type and body of the answer. Requests
// name headers, dimensions and elements, never paths.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/har_api.h"

namespace korvast::har::tool {

// Query parameters: a name may repeat (where=...).
using Params = std::multimap<std::string, std::string>;

struct Reply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::string filename;  // set: offered as a download under this name
  // Set: the body comes in pieces, each call appending the next to its
  // argument and returning false once there is no more.
  std::function<bool(std::string&)> chunks;
  // Bytes sent after body as they are (the cells of a binary window),
  // owned by tail_owner.
  std::string_view tail;
  std::shared_ptr<const void> tail_owner;
};

// Header values read on demand and kept within a budget of bytes while
// recently used, the least recently used dropped first; one store serves
// every file a viewer shows. The budget bounds every value in memory: those
// kept here and those an answer still holds after they were dropped. A
// request whose values do not fit beside those others hold waits for them
// to go (for wait at most, then it is refused); values whose size alone, or
// together with those they are asked with, exceeds the budget are refused.
class ValueStore {
 public:
  explicit ValueStore(std::size_t budget, std::chrono::milliseconds wait = std::chrono::seconds(30));
  ~ValueStore();

  // A header's values, read from a File of their own (charged bytes): held
  // while an answer needs them, and in the budget until they are dropped and
  // no answer holds them.
  struct Values {
    File file;
    const Header* header = nullptr;
    std::size_t bytes = 0;
  };
  // header: a header of index, a File opened lazily from path.
  struct Want {
    const File& index;
    const std::string& path;
    const Header& header;
  };
  std::shared_ptr<const Values> Load(const File& index, const std::string& path, const Header& h);
  // The values of several headers held together (the two sides of a
  // comparison), room made for all of them at once.
  std::vector<std::shared_ptr<const Values>> LoadAll(const std::vector<Want>& wants);

  // The bytes of values in memory now (kept, held by answers or being
  // read), and the most there have been at once.
  std::size_t bytes() const;
  std::size_t peak() const;

 private:
  // Values are read one header at a time, on a thread of its own: the
  // reading routines keep a buffer for each thread that reads.
  class Reader;
  // What is in memory, shared with the values' own release.
  struct Account;
  using Kept = std::list<std::pair<const Header*, std::shared_ptr<const Values>>>;
  std::shared_ptr<const Values> Alive(const Header& h);
  std::unique_ptr<Values> Read(const Want& w, std::size_t bytes);

  std::size_t budget_;
  std::chrono::milliseconds wait_;
  std::shared_ptr<Account> account_;
  Kept held_;  // most recently used first, under account_'s lock
  std::unique_ptr<Reader> reader_;
};

// Texts go out as UTF-8 (the file's are Latin-1), and the names and elements
// of a request come back from UTF-8.
class ViewApi {
 public:
  // file: opened lazily from path, for the index; values come from store.
  ViewApi(const File& file, std::string path, std::shared_ptr<ValueStore> store)
      : file_(file), path_(std::move(path)), store_(std::move(store)) {}

  // GET /api/headers: the file's headers and history headers (no values).
  Reply Headers() const;
  // GET /api/header?name=H: one header with the element names of every
  // dimension and its default view.
  Reply HeaderInfo(const Params& q) const;
  // GET /api/slice?name=H&rows=D&cols=D&where=D=E...&r0=&nr=&c0=&nc=: a
  // window of the two-dimensional view with its labels and totals.
  // Dimensions by set name or 1-based number ("-" for none), elements by
  // name or 1-based position; dimensions neither shown nor fixed are summed.
  // "2I" headers are shown as they are, "1C" as one column of strings.
  // &format=binary (arrays only) sends the cells as raw little-endian
  // numbers after the rest in JSON, far cheaper to make and to read than
  // their text: float32 when each cell is one stored value, else float64.
  Reply Slice(const Params& q) const;
  // GET /api/csv?...: the view (same parameters, no window) as long-form CSV.
  Reply Csv(const Params& q) const;

  const File& file() const { return file_; }
  const std::string& path() const { return path_; }
  std::shared_ptr<const ValueStore::Values> Load(const Header& h) const { return store_->Load(file_, path_, h); }
  // The values of h here and of o in other (which shares this one's store),
  // held together.
  std::vector<std::shared_ptr<const ValueStore::Values>> LoadWith(const Header& h, const ViewApi& other,
                                                                  const Header& o) const {
    return store_->LoadAll({{file_, path_, h}, {other.file_, other.path_, o}});
  }
  const std::shared_ptr<ValueStore>& store() const { return store_; }

 private:
  struct Totals {
    std::vector<double> rows, cols;
    double all = 0;
  };
  const Header& Find(const Params& q) const;
  std::shared_ptr<const Totals> TotalsOf(const std::string& key, const std::function<Totals()>& make) const;

  const File& file_;
  std::string path_;
  std::shared_ptr<ValueStore> store_;
  // The totals of the last few views: a window of a big view then costs
  // only its own cells.
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::string, std::shared_ptr<const Totals>>> totals_;
};

}  // namespace korvast::har::tool
