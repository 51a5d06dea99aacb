// Files of the C++ interface: reading whole or by index, lookup, building
// and writing through the classic routines.
#include "api/file.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "api/detail/internal.h"
#include "harfile/build.h"
#include "harfile/readfile.h"
#include "harfile/writefile.h"

namespace korvast::har {

struct File::Impl {
  // Room for every header a file can hold, taken once: a header never moves,
  // so references to headers and the span of headers() stay valid through
  // add().
  Impl() { Headers.reserve(MaxHeaders); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    Headers.clear();
    History.clear();
    FreeHarData(HF, ScratchErrMsg);
    Source.reset();  // closes the file, whose buffer the library counts
  }

  // The Headers, History and ByName of HF; Index (if any) tells where the
  // values of headers not yet read are.
  void Build(const THarIndex* Index) {
    std::unordered_map<const THeadRec*, THarIndexEntry> pos;
    if (Index != nullptr) {
      pos.reserve(Index->size());
      for (const THarIndexEntry& e : *Index) pos.emplace(e.Header, e);
    }
    auto view = [&](THeadRec* H) {
      auto s = std::make_unique<Header::State>();
      s->Rec = H;
      if (auto it = pos.find(H); it != pos.end()) {
        s->Source = Source.get();
        s->Entry = it->second;
      }
      return Header(std::move(s));
    };
    const auto slots = HeaderSlots(*HF);
    Headers.reserve(slots.size());
    ByName.reserve(slots.size());
    for (THeadRec* h : slots) {
      if (h == nullptr) continue;
      ByName.emplace(NormHeadName(h->HeadName.view()), Headers.size());
      Headers.push_back(view(h));
    }
    for (THeadRec* h : {HF->XXCDHead, HF->XXCRHead, HF->XXHSHead, HF->XXFFHead})
      if (h != nullptr) History.push_back(view(h));
  }

  THarFile* HF = nullptr;
  std::vector<Header> Headers;
  std::vector<Header> History;
  std::unordered_map<std::string, std::size_t> ByName;  // completed name -> first position
  std::unique_ptr<detail::LazySource> Source;           // a lazily opened file
  bool BadSeen = false;
};

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

File::File() : impl_(std::make_unique<Impl>()) {
  detail::EnsureModules();
  std::string err;
  detail::Check(NewHarFileObject(impl_->HF, err), err);
  impl_->HF->Flavour = DefaultFlavour;
}

File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

File File::read(const std::string& path, const ReadOptions& options) {
  detail::EnsureModules();
  auto impl = std::make_unique<Impl>();
  std::string err;
  detail::CheckRead(ReadHarFile(path, impl->HF, options.sort, options.skip_bad, impl->BadSeen, err), err, path);
  impl->Build(nullptr);
  return File(std::move(impl));
}

// The image stands for the file in the texts of errors as "<image>".
File File::read(std::span<const std::byte> image, const ReadOptions& options) {
  detail::EnsureModules();
  auto impl = std::make_unique<Impl>();
  std::string err;
  detail::CheckRead(ReadHarFile(image, "<image>", impl->HF, options.sort, options.skip_bad, impl->BadSeen, err), err,
                    "<image>");
  impl->Build(nullptr);
  return File(std::move(impl));
}

File File::open(const std::string& path, const ReadOptions& options) {
  detail::EnsureModules();
  auto impl = std::make_unique<Impl>();
  impl->Source = std::make_unique<detail::LazySource>();
  THarIndex index;
  std::string err;
  impl->Source->Path = path;
  detail::CheckRead(ReadHarFileIndex(impl->Source->File, path, impl->HF, index, options.sort, options.skip_bad,
                                     impl->BadSeen, err),
                    err, path);
  impl->Source->Flavour = impl->HF->Flavour;
  impl->Build(&index);
  return File(std::move(impl));
}

void File::close() {
  if (!impl_->Source) return;
  std::lock_guard<std::mutex> file(impl_->Source->Mutex);
  if (impl_->Source->Closed) return;
  impl_->Source->Closed = true;
  impl_->Source->File.Close();
}

bool File::closed() const { return impl_->Source && impl_->Source->Closed; }

std::size_t File::size() const { return impl_->Headers.size(); }
std::span<const Header> File::headers() const { return impl_->Headers; }
std::span<const Header> File::history() const { return impl_->History; }
bool File::bad_seen() const { return impl_->BadSeen; }
Framing File::framing() const { return impl_->HF->Flavour == FlavourLahey ? Framing::old_lahey : Framing::new_fujitsu; }

const Header* File::find(std::string_view name) const {
  const auto it = impl_->ByName.find(NormHeadName(name));
  return it == impl_->ByName.end() ? nullptr : &impl_->Headers[it->second];
}

const Header& File::operator[](std::string_view name) const {
  const Header* h = find(name);
  if (h == nullptr) detail::Throw("Header \"" + std::string(name) + "\" not found", "File");
  return *h;
}

void File::add(Header header) {
  Impl& f = *impl_;
  if (header.s_ == nullptr || !header.s_->Owned)
    detail::Throw("Only a header built in memory can be added", "File::add");
  THeadRec* rec = header.s_->Rec;
  const std::string key = NormHeadName(rec->HeadName.view());
  if (const auto it = f.ByName.find(key); it != f.ByName.end())
    detail::Throw(DuplicateHeaderText(rec->HeadName, static_cast<std::int32_t>(it->second + 1),
                                      static_cast<std::int32_t>(f.Headers.size() + 1)),
                  "File::add");
  std::string err;
  detail::Check(AddHeaderNil(f.HF, rec, err), err);  // the file object owns the record now
  header.s_->Owned = false;
  f.ByName.emplace(key, f.Headers.size());
  f.Headers.push_back(std::move(header));
}

void File::load() const {
  for (const Header& h : impl_->Headers) h.load();
}

const THarFile& File::record() const {
  load();
  return *impl_->HF;
}

void File::write(const std::string& path, const WriteOptions& options) const {
  const THarFile& hf = record();
  if (impl_->Source != nullptr) {
    // Every value is held now: the file is closed, so that it can be the
    // target (Windows replaces no file that is open).
    for (const Header& h : impl_->History) h.load();
    std::lock_guard<std::mutex> lock(impl_->Source->Mutex);
    impl_->Source->File.Close();
  }
  // WriteHarFile changes the records it writes (their history headers,
  // storage and set names) and the table (its history slots): it gets a
  // table of copies that share the values, so this File stays as it is.
  std::vector<THeadRec> copies;
  const auto slots = HeaderSlots(hf);
  copies.reserve(slots.size() + 1);
  THarFile* shadow = nullptr;
  std::string err;
  detail::Check(NewHarFileObject(shadow, err), err);
  struct ShadowGuard {
    THarFile*& HF;
    bool HistoryLent = false;
    ~ShadowGuard() {
      // Release only what WriteHarFile made: the lent records are not ours.
      HF->NHeaders = 0;
      if (HistoryLent) HF->XXHSHead = nullptr;
      FreeHarData(HF, ScratchErrMsg);
    }
  } guard{shadow};
  for (const THeadRec* h : slots) {
    if (h == nullptr) continue;
    copies.push_back(*h);
    shadow->Headers[static_cast<std::size_t>(++shadow->NHeaders)] = &copies.back();
  }
  if (hf.XXHSHead != nullptr) {
    copies.push_back(*hf.XXHSHead);
    shadow->XXHSHead = &copies.back();
    guard.HistoryLent = true;
  }
  shadow->Flavour = options.framing ? detail::FlavourOf(*options.framing) : hf.Flavour;
  TWriteOptions how;
  how.Sync = options.durable;
  detail::Check(WriteHarFile(path, options.program, detail::DateTextOf(options), shadow, how,
                             detail::ThresholdOf(options.storage), err),
                err);
}

}  // namespace korvast::har
