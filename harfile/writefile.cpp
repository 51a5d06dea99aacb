// Writing whole files: one header at a time (WriteHead) or a whole file
// object in its fixed order (WriteHarFile).
//
// WriteHarFile never writes over the target in place: it writes a temporary
// file next to the target and renames it over the target only after
// every record was written and the file was flushed and closed without an
// error. A failed write removes the temporary and leaves an existing target
// as it was. Every check that needs no I/O runs before the temporary is
// created.
#include "harfile/writefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "harfile/history.h"
#include "harfile/matrices.h"
#include "harfile/readfile.h"
#include "harfile/realwrite.h"
#include "harfile/strings.h"

namespace korvast::har {

namespace {

constexpr const char* kNoSpace = "cannot write to disk (probably no space)";

std::string HeadTag(const THeadRec* H) { return "WriteHead:" + (H ? H->HeadName.str() : std::string()); }

std::string UnknownType(const THeadRec& H) { return "unknown header type: \"" + H.HeadType.str() + "\""; }

// The file that WriteHarFile replaces, and the temporary written in its
// place. The temporary is created fresh inside a private directory (mode
// 0700) made next to the target: nobody else can plant a file or a link
// under its name, and it is never opened with truncation, which on some file
// systems (ext4) would start writing the whole file back at close.
class TReplacement {
 public:
  explicit TReplacement(const std::string& Given) : given_(Given) {}
  ~TReplacement() { Discard(); }
  TReplacement(const TReplacement&) = delete;
  TReplacement& operator=(const TReplacement&) = delete;

  // Creates the temporary (or, for a target that is not a regular file such
  // as a device, opens the target itself) for writing in F.
  bool Create(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) {
    if (given_.empty() || given_.back() == '/') return CantCreate(ErrMsg);  // no file name
    final_ = given_;
    struct stat st;
    if (::lstat(given_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // Replace the file the link points to, not the link.
      if (char* real = ::realpath(given_.c_str(), nullptr)) {
        final_ = real;
        std::free(real);
      }
    }
    keepMode_ = false;
    if (::stat(final_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return CreateLaheyFile(F, given_, Flavour, ErrMsg);
      // Replacing the file must not bypass the permission to write it.
      if (::access(final_.c_str(), W_OK) != 0) return CantCreate(ErrMsg);
      keepMode_ = true;
      mode_ = st.st_mode & 07777;
    }

    const std::size_t slash = final_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : final_.substr(0, slash);
    std::string templ = dir + "/.har-write-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return CantCreate(ErrMsg);
    privateDir_ = name.data();
    temp_ = privateDir_ + "/new.har";
    if (!CreateLaheyFile(F, temp_, Flavour, ErrMsg)) {
      if (ErrMsg.rfind("Can't create file: ", 0) == 0) return CantCreate(ErrMsg);
      return false;
    }
    return true;
  }

  // Closes F and puts the temporary in the target's place.
  bool Commit(TLaheyFile& F, std::string& ErrMsg) {
    if (!F.CloseChecked()) return FailWith(ErrMsg, kNoSpace, "WriteHarFile");
    ErrMsg.clear();
    if (temp_.empty()) return true;
    if (keepMode_) ::chmod(temp_.c_str(), mode_);  // on failure the new file keeps the default mode
    if (::rename(temp_.c_str(), final_.c_str()) != 0)
      return FailWith(ErrMsg, "Can't create file: " + given_, "WriteHarFile");
    temp_.clear();
    Discard();
    return true;
  }

 private:
  void Discard() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (!privateDir_.empty()) ::rmdir(privateDir_.c_str());
    temp_.clear();
    privateDir_.clear();
  }
  bool CantCreate(std::string& ErrMsg) const {
    return FailWith(ErrMsg, "Can't create file: " + given_, "CreateLaheyFile");
  }

  std::string given_;       // the name the caller gave
  std::string final_;       // the file that is replaced
  std::string privateDir_;  // the directory of the temporary
  std::string temp_;        // the temporary; empty when there is none (left)
  bool keepMode_ = false;   // the target exists: the new file takes its mode
  mode_t mode_ = 0;
};

}  // namespace

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::int32_t Threshold, std::string& ErrMsg) {
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  bool ok;
  if (H->HeadType == "RL" || H->HeadType == "RE") {
    ok = WriteRLData(F, H, Flavour, Threshold, ErrMsg);
  } else if (H->HeadType == "1C") {
    ok = Write1CData(F, H, Flavour, ErrMsg);
  } else if (H->HeadType == "2I") {
    ok = Write2IData(F, H, Flavour, ErrMsg);
  } else {
    ErrMsg = UnknownType(*H);
    ok = false;
  }
  if (!ok) return Fail(ErrMsg, HeadTag(H));
  return true;
}

bool WriteHead(TLaheyFile& F, THeadRec* H, TFileFlavour Flavour, std::string& ErrMsg) {
  return WriteHead(F, H, Flavour, SparseThreshold, ErrMsg);
}

// The writers of strings and integer matrices check the rest of their
// headers themselves before their first record.
bool CheckHead(const THeadRec* H, std::int32_t Threshold, std::string& ErrMsg) {
  if (NilError(H, ErrMsg)) return Fail(ErrMsg, HeadTag(H));
  bool ok = true;
  if (H->HeadType == "RL" || H->HeadType == "RE") {
    ok = CheckRLData(H, Threshold, ErrMsg);
  } else if (H->HeadType == "1C") {
    if (H->LenString < 1) ok = FailWith(ErrMsg, "LenString<=0", "Write1CData");
  } else if (!(H->HeadType == "2I")) {
    ErrMsg = UnknownType(*H);
    ok = false;
  }
  if (!ok) return Fail(ErrMsg, HeadTag(H));
  ErrMsg.clear();
  return true;
}

bool CheckHead(const THeadRec* H, std::string& ErrMsg) { return CheckHead(H, SparseThreshold, ErrMsg); }

struct THarFileTarget::Impl {
  explicit Impl(const std::string& FileName) : Target(FileName) {}
  TReplacement Target;
};

THarFileTarget::THarFileTarget(const std::string& FileName) : impl_(std::make_unique<Impl>(FileName)) {}
THarFileTarget::~THarFileTarget() = default;
bool THarFileTarget::Create(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) {
  return impl_->Target.Create(F, Flavour, ErrMsg);
}
bool THarFileTarget::Commit(TLaheyFile& F, std::string& ErrMsg) { return impl_->Target.Commit(F, ErrMsg); }

void FillBlankSetNames(TOrgREData& OrgRE, const TInt7& OrigDims) {
  const std::int32_t n = OrgRE.acdim < 0 ? 0 : OrgRE.acdim > 7 ? 7 : OrgRE.acdim;
  for (std::int32_t i = 1; i <= n; ++i) {
    std::string name = OrgRE.StName[i].str();
    TrimRightStr(name);
    if (name.empty()) OrgRE.StName[i] = UnkSetName(OrigDims[8 - i]);  // cut to 12 by the field
  }
  OrgRE.stknow = true;
}

bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::string& ErrMsg) {
  return WriteHarFile(FileName, ProgName, DateText, HF, SparseThreshold, ErrMsg);
}

bool WriteHarFile(const std::string& FileName, std::string_view ProgName, std::string_view DateText, THarFile* HF,
                  std::int32_t Threshold, std::string& ErrMsg) {
  constexpr const char* Tag = "WriteHarFile";
  if (NilError(HF, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!CompleteHarFile(HF, false, ErrMsg)) return Fail(ErrMsg, Tag);
  if (!CheckHarFile(HF, ErrMsg) || !ErrMsg.empty()) return Fail(ErrMsg, Tag);
  if (ForceDefaultFlavour) HF->Flavour = DefaultFlavour;
  const TFileFlavour Flavour = HF->Flavour;

  THeadRec* hs = HF->XXHSHead;
  if (hs != nullptr && hs->LenString != 60)
    return FailWith(ErrMsg,
                    "History strings are of length " + std::to_string(hs->LenString) + " should be " + "60" + ".",
                    Tag);
  const bool withHistory = hs != nullptr && hs->NStrings > 0;

  // The ordinary headers in the order on disk: names beginning "XX" first,
  // then the others, each group in table order; "XXFF" is never written.
  std::vector<THeadRec*> order;
  const std::int32_t n = HF->NHeaders < 0 ? 0 : HF->NHeaders > MaxHeaders ? MaxHeaders : HF->NHeaders;
  for (int pass = 1; pass <= 2; ++pass)
    for (std::int32_t i = 1; i <= n; ++i) {
      THeadRec* h = HF->Headers[static_cast<std::size_t>(i)];
      if (h == nullptr || h->HeadName == "XXFF" || IsXXHeader(h->HeadName.view()) != (pass == 1)) continue;
      order.push_back(h);
    }

  // Everything that can be refused without I/O is refused before any file
  // is created.
  if (withHistory && !CheckHead(hs, Threshold, ErrMsg)) return Fail(ErrMsg, Tag);
  for (THeadRec* h : order) {
    if (h->HeadType == "RE") FillBlankSetNames(h->OrgRE, h->OrigDims);
    if (!CheckHead(h, Threshold, ErrMsg)) return Fail(ErrMsg, Tag);
  }

  TLaheyFile F;
  TReplacement target(FileName);
  if (!target.Create(F, Flavour, ErrMsg)) return Fail(ErrMsg, Tag);
  bool ok = SetCreationDateHeader(HF, DateText, ErrMsg) && SetCreatingProgHeader(HF, ProgName, ErrMsg);
  if (ok && HF->XXCDHead != nullptr) ok = WriteHead(F, HF->XXCDHead, Flavour, Threshold, ErrMsg);
  if (ok && HF->XXCRHead != nullptr) ok = WriteHead(F, HF->XXCRHead, Flavour, Threshold, ErrMsg);
  if (ok && withHistory) ok = WriteHead(F, hs, Flavour, Threshold, ErrMsg);
  for (std::size_t i = 0; ok && i < order.size(); ++i) ok = WriteHead(F, order[i], Flavour, Threshold, ErrMsg);
  if (!ok) {
    F.CloseChecked();  // the temporary goes with `target`
    return Fail(ErrMsg, Tag);
  }
  return target.Commit(F, ErrMsg);
}

}  // namespace korvast::har
