// The header-by-header writer: WriteHarFile's steps (history headers, each
// header checked then written, the replacement of the target) taken one
// header at a time.
#include "api/writer.h"

#include <algorithm>
#include <unordered_map>

#include "api/detail/internal.h"
#include "harfile/history.h"
#include "harfile/readfile.h"
#include "harfile/detail/realwrite.h"
#include "harfile/realwrite.h"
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

  // Checks a header that add() or add_reals() takes as WriteHarFile checks
  // it (CheckHead aside): its name, its place, a real array's set names.
  // The key of its name.
  std::string Admit(THeadRec& Copy, std::string_view Where) const {
    const std::int32_t position = Count + 1;
    std::string err;
    if (!IsXXHeader(Copy.HeadName.view())) {
      THeadName name = Copy.HeadName;
      if (!ValidHeaderName(name, err)) detail::Throw(IllegalHeaderText(name, position, err), Where);
    }
    std::string key = NormHeadName(Copy.HeadName.view());
    if (const auto it = Names.find(key); it != Names.end())
      detail::Throw(DuplicateHeaderText(THeadName(key), it->second, position), Where);
    if (Count >= MaxHeaders) detail::Throw("Too many headers: max is " + std::to_string(MaxHeaders), Where);
    if (HeadKind(Copy.HeadType) == THeadKind::RealLabelled) FillBlankSetNames(Copy.OrgRE, Copy.OrigDims);
    return key;
  }
  void Admitted(std::string Key) {
    Names.emplace(std::move(Key), Count + 1);
    ++Count;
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
  std::unique_ptr<float[]> Pieces;  // add_reals(): the pieces asked for at a time
  std::size_t PiecesRoom = 0;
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
  std::string key = w.Admit(copy, Where);
  std::string err;
  // keep: a header read from a file as it was stored.
  const std::int32_t threshold = storage != Storage::keep || header.s_->Built ? detail::ThresholdOf(storage)
                                 : rec.Storage == "SPSE"                    ? detail::ThresholdOf(Storage::sparse)
                                                                            : detail::ThresholdOf(Storage::full);
  detail::Check(CheckHead(&copy, threshold, err), err, Where);
  if (!EmitHead(w.F, &copy, w.Flavour, threshold, err)) w.Broken(err + " [Writer::add]");
  w.Admitted(std::move(key));
}

void Writer::add_reals(std::string_view name, std::string_view description, std::vector<std::size_t> shape,
                       const std::vector<Dim>& dims, std::size_t piece, const Fill& fill, Storage storage,
                       const BuildOptions& options) {
  constexpr std::string_view Where = "Writer::add_reals";
  if (!impl_) detail::Throw("The writer was moved from", Where);
  Impl& w = *impl_;
  w.CheckUsable(Where);
  if (piece == 0) detail::Throw("Pieces of 0 values", Where);
  const Header shell(std::unique_ptr<Header::State>(detail::RealsShell(name, description, shape, dims, options,
                                                                      "Header::reals")));
  THeadRec copy = shell.Rec();
  std::string key = w.Admit(copy, Where);
  std::string err;
  const std::string tag = " [WriteHead:" + copy.HeadName.str() + "] [Writer::add_reals]";
  if (!detail::CheckRealStartShell(&copy, false, err)) throw Error(err + tag);
  const std::size_t count = shell.size();
  // Small pieces are asked for a few at a time, about a megabyte of values.
  constexpr std::size_t GroupValues = std::size_t{1} << 18;
  const std::size_t group = std::min(count, std::max(piece, GroupValues / piece * piece));
  if (group > w.PiecesRoom) {
    w.Pieces.reset();
    w.PiecesRoom = 0;
    w.Pieces.reset(new float[group]());
    w.PiecesRoom = group;
  }
  const std::string trimmed = detail::TrimmedName(copy);
  // Calls put(values, n) for each group of pieces in turn.
  const auto pass = [&](const auto& put) {
    for (std::size_t at = 0; at < count; at += group) {
      const std::size_t n = std::min(group, count - at);
      float* values = w.Pieces.get();
      try {
        for (std::size_t p = 0; p < n; p += piece) fill(at + p, std::span<float>(values + p, std::min(piece, n - p)));
        if (!options.allow_nonfinite) detail::CheckFiniteFrom(trimmed, {values, n}, at, shape, "Header::reals");
      } catch (const Error& e) {
        w.Failure = e.classic();
        throw;
      } catch (const std::exception& e) {
        w.Failure = e.what();
        throw;
      } catch (...) {
        w.Failure = "The values of header \"" + trimmed + "\" failed [Writer::add_reals]";
        throw;
      }
      put(values, static_cast<std::int64_t>(n));
    }
  };
  const std::int32_t threshold = detail::ThresholdOf(storage);
  bool sparse = false;
  std::int64_t entries = 0;
  if (threshold != 100) {
    pass([&](const float* values, std::int64_t n) { entries += TSparseStream::Entries(values, n); });
    sparse = ZeroShare(entries, static_cast<std::int64_t>(count)) > threshold;
  }
  if (sparse) {
    TSparseStream stream;
    if (!stream.Begin(w.F, copy, w.Flavour, entries, err)) w.Broken(err + tag);
    pass([&](const float* values, std::int64_t n) {
      if (!stream.Put(values, n, err)) w.Broken(err + tag);
    });
    if (!stream.Finish(err)) w.Broken(err + tag);
  } else {
    TFullStream stream;
    if (!stream.Begin(w.F, copy, w.Flavour, err)) w.Broken(err + tag);
    pass([&](const float* values, std::int64_t n) {
      if (!stream.Put(values, n, err)) w.Broken(err + tag);
    });
    if (!stream.Finish(err)) w.Broken(err + tag);
  }
  w.Admitted(std::move(key));
}

void Writer::commit() {
  constexpr std::string_view Where = "Writer::commit";
  if (!impl_) detail::Throw("The writer was moved from", Where);
  Impl& w = *impl_;
  w.CheckUsable(Where);
  std::string err;
  w.Pieces.reset();
  w.PiecesRoom = 0;
  if (!w.Target.Commit(w.F, err)) w.Broken(err + " [Writer::commit]");
  w.Committed = true;
}

}  // namespace korvast::har
