// Shared by the files of the C++ interface; not part of its public headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../error.h"
#include "../header.h"
#include "../options.h"
#include "harfile/harfile.h"
#include "harfile/readfile.h"

namespace korvast::har::detail {

// Starts the library's modules once for the whole process (never stopped:
// they hold only the record buffer and the settings read at start).
void EnsureModules();

// The routines are called without a lock of the interface: their module
// state is per thread (the record buffer, the scratch text) or atomic (the
// byte count, the settings), so threads that use different files do not
// meet. The headers of one lazily opened file share its LazySource, whose
// mutex lets one of them read at a time.

// Throws Error with Msg and the tag " [Where]" of the interface call.
[[noreturn]] void Throw(std::string_view Msg, std::string_view Where);
// The one way a classic routine's failure (false, with its ErrMsg) becomes
// the interface's Error: the routine's text as it is, or tagged " [Where]"
// where Where is given.
inline void Check(bool Ok, const std::string& ErrMsg, std::string_view Where = {}) {
  if (Ok) return;
  if (Where.empty()) throw Error(ErrMsg);
  Throw(ErrMsg, Where);
}
// As Check, for a routine that read the file at Path: the Error names it.
inline void CheckRead(bool Ok, const std::string& ErrMsg, const std::string& Path) {
  if (!Ok) throw Error(ErrMsg, Path);
}

// A header's name as stored, without its trailing blanks.
std::string TrimmedName(const THeadRec& H);
// S between double quotes.
std::string Quoted(std::string_view S);
// S without its trailing blanks.
std::string Trimmed(std::string_view S);

// What the write options mean to the routines: the flavour, the sparse
// threshold (see WriteRLData) and the creation text.
TFileFlavour FlavourOf(Framing F);
std::int32_t ThresholdOf(Storage S);
std::string DateTextOf(const WriteOptions& O);

// Work done once, as std::call_once does it, except that work that throws
// leaves it to be tried again by the next caller: the std::call_once of
// MinGW-w64 (built on pthread_once) hangs the next caller instead.
class Once {
 public:
  template <typename Work>
  void run(Work&& work) {
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    std::forward<Work>(work)();
    done_.store(true, std::memory_order_release);
  }
  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> done_{false};
};

}  // namespace korvast::har::detail

namespace korvast::har::detail {

// The state of a real array built as Header::reals_in_place builds it, with
// the same checks and texts (tagged [Where]), but without its values: for a
// Writer that writes them as they come. Owned by the caller.
Header::State* RealsShell(std::string_view Name, std::string_view Description, const std::vector<std::size_t>& Shape,
                          const std::vector<Dim>& Dims, const BuildOptions& Options, std::string_view Where);
// Refuses the first value that is not finite among Values, which start at
// position First of an array of the given shape, with the text of
// Header::reals (tagged [Where]).
void CheckFiniteFrom(std::string_view Name, std::span<const float> Values, std::size_t First,
                     const std::vector<std::size_t>& Shape, std::string_view Where);

// The open file that the headers of a lazily opened file read their values
// from, one header at a time.
struct LazySource {
  std::mutex Mutex;  // one reader of the file at a time
  TLaheyFile File;
  TFileFlavour Flavour = FlavourFujitsu;
  bool Closed = false;  // File::close(): values not read yet can no longer be
  std::string Path;  // as given to File::open, for the texts of errors
};

// Throws when the File of Source was closed before header Name's values were
// read; called with Source's mutex held.
void CheckOpen(const LazySource& Source, const THeadRec& H);

}  // namespace korvast::har::detail

namespace korvast::har {

struct Header::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  THeadRec* Rec = nullptr;
  bool Owned = false;                      // a header built in memory: Rec is released with it
  bool Built = false;                      // built in memory (also once added to a File)
  detail::LazySource* Source = nullptr;    // nil: the values are in Rec already
  THarIndexEntry Entry{nullptr, -1};        // where the values are read from Source
  detail::Once Loaded;
  detail::Once IntsMade;
  std::vector<std::int32_t> Ints;          // integers(), rows fastest
};

}  // namespace korvast::har
