// The header-by-header writer: WriteHarFile's steps (history headers, each
// header checked then written, the replacement of the target) taken one
// header at a time.
#include "api/writer.h"

#include <unordered_map>

#include "api/detail/internal.h"
#include "harfile/history.h"
#include "harfile/readfile.h"
#include "harfile/replace.h"
#include "harfile/writefile.h"

namespace korvast::har {

struct Writer::Impl {
  // The target is never written in place: it must stay as it was until
  // commit(), whatever add() meets.
  Impl(const std::string& Path, bool Sync) : Target(Path, Sync, false) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    F.CloseChecked();  // the temporary (if any) goes with Target
    FreeHarData(History, ScratchErrMsg);
  }

  // Ends the writer with the text of a failure while writing.
  [[noreturn]] void Broken(const std::string& Text) {
    Failure = Text;
    throw Error(Text);
  }
  void CheckUsable(std::string_view Where) const {
    if (!Failure.empty()) throw Error(Failure);
    if (Committed) detail::Throw("The file is committed already", Where);
  }

  TReplacement Target;
  TLaheyFile F;
  THarFile* History = nullptr;  // holds the history headers written first
  TFileFlavour Flavour = FlavourFujitsu;
  Storage Rule = Storage::automatic;  // WriteOptions::storage
  std::unordered_map<std::string, std::int32_t> Names;  // completed name -> position (1-based)
  std::int32_t Count = 0;
  std::string Failure;
  bool Committed = false;
};

Writer::Writer(const std::string& path, const WriteOptions& options) : Writer(path, options, nullptr) {}

Writer::Writer(const std::string& path, const WriteOptions& options, const Header& history)
    : Writer(path, options, &history) {}

Writer::Writer(const std::string& path, const WriteOptions& options, const Header* history) {
  constexpr std::string_view Where = "Writer";
  THeadRec carried;  // the history to write, sharing the header's strings
  if (history != nullptr) {
    carried = history->Loaded();
    if (carried.HeadName != "XXHS")
      detail::Throw("The history header must be named \"XXHS\", not \"" + history->name() + "\"", Where);
    if (carried.LenString != 60)
      detail::Throw("History strings are of length " + std::to_string(carried.LenString) + " should be 60.", Where);
  }
  detail::EnsureModules();
  auto impl = std::make_unique<Impl>(path, options.durable.value_or(SyncWritesByDefault()));
  Impl& w = *impl;
  w.Flavour = ForceDefaultFlavour ? DefaultFlavour.load()
                                  : detail::FlavourOf(options.framing.value_or(Framing::new_fujitsu));
  w.Rule = options.storage;
  std::string err;
  detail::Check(NewHarFileObject(w.History, err), err, Where);
  detail::Check(SetCreationDateHeader(w.History, detail::DateTextOf(options), err) &&
                    SetCreatingProgHeader(w.History, options.program, err) && CreateHistoryHeader(w.History, err),
                err, Where);
  detail::Check(w.Target.Create(w.F, w.Flavour, err), err, Where);
  THeadRec* hs = history == nullptr ? w.History->XXHSHead : carried.NStrings > 0 ? &carried : nullptr;
  for (THeadRec* h : {w.History->XXCDHead, w.History->XXCRHead, hs})
    if (h != nullptr && !WriteHead(w.F, h, w.Flavour, detail::ThresholdOf(w.Rule), err)) w.Broken(err + " [Writer]");
  impl_ = std::move(impl);
}

Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

std::size_t Writer::size() const { return impl_ ? static_cast<std::size_t>(impl_->Count) : 0; }

void Writer::add(const Header& header) {
  if (!impl_) detail::Throw("The writer was moved from", "Writer::add");
  add(header, impl_->Rule);
}

void Writer::add(const Header& header, Storage storage) {
  constexpr std::string_view Where = "Writer::add";
  if (!impl_) detail::Throw("The writer was moved from", Where);
  Impl& w = *impl_;
  w.CheckUsable(Where);
  const THeadRec& rec = header.Loaded();
  // WriteHarFile never writes "XXFF", and checks no other "XX" name.
  if (rec.HeadName == "XXFF") return;
  THeadRec copy = rec;  // shares the values; WriteHead changes fields of its own
  const std::int32_t position = w.Count + 1;
  std::string err;
  if (!IsXXHeader(copy.HeadName.view())) {
    THeadName name = copy.HeadName;
    if (!ValidHeaderName(name, err)) detail::Throw(IllegalHeaderText(name, position, err), Where);
  }
  const std::string key = NormHeadName(copy.HeadName.view());
  if (const auto it = w.Names.find(key); it != w.Names.end())
    detail::Throw(DuplicateHeaderText(THeadName(key), it->second, position), Where);
  if (w.Count >= MaxHeaders) detail::Throw("Too many headers: max is " + std::to_string(MaxHeaders), Where);
  if (HeadKind(copy.HeadType) == THeadKind::RealLabelled) FillBlankSetNames(copy.OrgRE, copy.OrigDims);
  // keep: a header read from a file as it was stored.
  const std::int32_t threshold = storage != Storage::keep || header.s_->Built ? detail::ThresholdOf(storage)
                                 : rec.Storage == "SPSE"                    ? detail::ThresholdOf(Storage::sparse)
                                                                            : detail::ThresholdOf(Storage::full);
  detail::Check(CheckHead(&copy, threshold, err), err, Where);
  if (!EmitHead(w.F, &copy, w.Flavour, threshold, err)) w.Broken(err + " [Writer::add]");
  w.Names.emplace(key, position);
  w.Count = position;
}

void Writer::commit() {
  constexpr std::string_view Where = "Writer::commit";
  if (!impl_) detail::Throw("The writer was moved from", Where);
  Impl& w = *impl_;
  w.CheckUsable(Where);
  std::string err;
  if (!w.Target.Commit(w.F, err)) w.Broken(err + " [Writer::commit]");
  w.Committed = true;
}

}  // namespace korvast::har
