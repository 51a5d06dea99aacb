// OutputFile: TReplacement's temporary, written by chunks or by name.
#include "api/output.h"

#include <cerrno>
#include <streambuf>
#include <vector>

#include "api/detail/internal.h"
#include "api/fileops.h"
#include "harfile/replace.h"

namespace korvast::har {

namespace {

// Collects output in a temporary file that replaces the target at commit. Bytes arrive by direct
// writes or through a buffered std::ostream whose buffer is Impl itself; both routes end in Put,
// and the stream's buffer is drained before a direct write so that the file keeps the order of the
// calls. Alternatively the temporary's name is handed out for another library to write. A failed
// write or commit is kept in Failure, and later writes throw it again.
constexpr std::string_view Where = "OutputFile";
constexpr const char* NoSpace = "cannot write to disk (probably no space)";

}  // namespace

// The stream points to this object as its buffer, so Impl must stay at one address; OutputFile
// holds it by unique_ptr, and a move leaves it in place.
struct OutputFile::Impl : std::streambuf {
  Impl(const std::string& Path, bool Durable) : Given(Path), Sync(Durable), Target(Path, Durable, false) {}

  std::string Given;
  bool Sync;
  TReplacement Target;
  TLaheyFile F;
  std::string Failure;  // set once the writer is done
  bool Committed = false;
  bool ByName = false;  // written_path() was asked for
  std::vector<char> Buf;
  std::unique_ptr<std::ostream> Stream;

  void Usable() const {
    if (Committed) detail::Throw("The file is committed already", Where);
    if (!Failure.empty()) throw Error(Failure);
  }
  [[noreturn]] void Broken(const std::string& Msg) {
    Failure = Msg;
    F.CloseChecked();
    throw Error(Failure);
  }
  void Put(const void* Data, std::size_t Size) {
    Usable();
    if (Size == 0) return;
    if (!F.Write(Data, static_cast<std::int64_t>(Size))) Broken(std::string(NoSpace) + " [" + std::string(Where) + "]");
  }
  std::ostream& Open() {
    if (!Stream) {
      Buf.resize(1 << 14);
      setp(Buf.data(), Buf.data() + Buf.size());
      Stream = std::make_unique<std::ostream>(this);
      Stream->exceptions(std::ios::badbit);  // a failure of the buffer is rethrown as it is
    }
    return *Stream;
  }
  // The stream's buffer into the file.
  void Drain() {
    // No buffer exists until Open() has run, so there is nothing to drain without a stream.
    if (pbase() == nullptr) return;
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    // Reset before Put, which may throw: a later drain then does not write the same bytes again.
    setp(Buf.data(), Buf.data() + Buf.size());
    Put(Buf.data(), n);
  }

  int_type overflow(int_type C) override {
    Drain();
    if (!traits_type::eq_int_type(C, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(C);
      pbump(1);
    }
    return traits_type::not_eof(C);
  }
  std::streamsize xsputn(const char* S, std::streamsize N) override {
    // From 8192 bytes, half the buffer, data skips the copy; draining first keeps it behind what
    // was streamed earlier.
    if (N >= static_cast<std::streamsize>(Buf.size()) / 2) {
      Drain();
      Put(S, static_cast<std::size_t>(N));
      return N;
    }
    return std::streambuf::xsputn(S, N);
  }
  int sync() override {
    Drain();
    return 0;
  }
};

OutputFile::OutputFile(const std::string& path, std::optional<bool> durable) {
  detail::EnsureModules();
  auto impl = std::make_unique<Impl>(path, durable.value_or(SyncWritesByDefault()));
  std::string err;
  detail::Check(impl->Target.Create(impl->F, FlavourFujitsu, err), err, Where);
  impl_ = std::move(impl);
}

OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

void OutputFile::write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

void OutputFile::write(const void* data, std::size_t size) {
  Impl& w = *impl_;
  w.Drain();
  w.Put(data, size);
}

std::ostream& OutputFile::stream() {
  Impl& w = *impl_;
  w.Usable();
  return w.Open();
}

const std::string& OutputFile::written_path() const {
  if (!impl_->ByName) impl_->Target.HandOverByName(impl_->F);
  impl_->ByName = true;
  return impl_->Target.Written();
}

const std::string& OutputFile::path() const { return impl_->Given; }

void OutputFile::commit() {
  Impl& w = *impl_;
  w.Drain();
  // Without a stream, Drain returns before any check, so the state is checked here.
  w.Usable();
  // The other library wrote through its own handle, so the file is synced by name, before Commit
  // replaces the target.
  if (w.ByName && w.Sync && !SyncFileNamed(w.Target.Written()))
    w.Broken(std::string(NoSpace) + " [" + std::string(Where) + "::commit]");
  std::string err;
  if (!w.Target.Commit(w.F, err)) w.Broken(err + " [" + std::string(Where) + "::commit]");
  w.Committed = true;
}

}  // namespace korvast::har
