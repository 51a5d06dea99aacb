// Putting a newly written file in the place of its target, durably.
//
// The new file is written as a temporary in a private directory next to the
// target and renamed over it only once it is complete. With syncing on, its
// data is on disk before the rename and the directory's entries after it,
// so that a power cut leaves either the old file or the new one.
//
// Where renaming cannot be used the target is written in place (created or
// truncated): when the directory refuses a new file but the target itself
// is writable, when the target has more than one name (hard links), and
// when it is not a regular file (a device).
//
// On Windows the temporary is a file of its own beside the target
// (".har-write-PID-XXXXXX.tmp"), put in the target's place by MoveFileExW
// with MOVEFILE_REPLACE_EXISTING, and MOVEFILE_WRITE_THROUGH when syncing:
// again the old file or the new one, never a mix.
#pragma once

#include <cstdint>
#include <string>

#include "../recfile/recfile.h"

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

// The environment variable that switches syncing off for a process ("0").
inline constexpr const char* SyncEnvVar = "KORVAST_HAR_SYNC";
// Reads SyncEnvVar (at module start); SyncWritesByDefault gives the result:
// true unless the variable holds exactly "0".
void ReadSyncSetting();
bool SyncWritesByDefault();

class TReplacement {
 public:
  // InPlace false: a regular target is never written in place; where
  // renaming cannot be used, Create fails as for a file it cannot create
  // (for a writer whose checks are not all done before it writes).
  TReplacement(const std::string& Given, bool Sync, bool InPlace = true)
      : given_(Given), sync_(Sync), inPlace_(InPlace) {}
  ~TReplacement() { Discard(); }
  TReplacement(const TReplacement&) = delete;
  TReplacement& operator=(const TReplacement&) = delete;

  // Opens in F the file that is written: the temporary, or the target
  // itself where renaming cannot be used. Failures read
  // "Can't create file: " + the given name + " [CreateLaheyFile]", or are
  // CreateLaheyFile's own.
  bool Create(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg);
  // Puts the data on disk (when syncing), closes F and puts the temporary in
  // the target's place. Failures are tagged " [WriteHarFile]".
  bool Commit(TLaheyFile& F, std::string& ErrMsg);
  // After Create, for a library that makes the file by its name itself:
  // closes F and, where the file written is a temporary, removes it, so that
  // the library creates it new. (Truncating a file that exists makes some
  // file systems start writing it out when it is closed, which costs a
  // writer that does not sync; Linux's ext4 does.) Commit then takes F as
  // closed; the caller puts the data on disk by name.
  void HandOverByName(TLaheyFile& F);
  // After Create: the name of the file that is written (the temporary, or
  // the target itself where renaming cannot be used).
  const std::string& Written() const { return !temp_.empty() ? temp_ : regular_ ? final_ : given_; }

 private:
  // Creates Name in F; a failure to create it reads as CantCreate's.
  bool OpenNamed(TLaheyFile& F, const std::string& Name, TFileFlavour Flavour, std::string& ErrMsg) const;
  bool OpenInPlace(TLaheyFile& F, TFileFlavour Flavour, std::string& ErrMsg) const;
  // Commit's first step: the data on disk (when syncing), F closed.
  bool CloseWritten(TLaheyFile& F, std::string& ErrMsg) const;
  void KeepOwnerAndMode() const;
  void Discard();
  bool CantCreate(std::string& ErrMsg) const;

  std::string given_;       // the name the caller gave
  bool sync_;
  bool inPlace_;            // a regular target may be written in place
  std::string final_;       // the file that is replaced
  std::string dir_;         // its directory
  std::string privateDir_;  // the directory of the temporary
  std::string temp_;        // the temporary; empty when there is none (left)
  bool regular_ = true;     // the file written is a regular file (syncing applies)
  bool byName_ = false;     // HandOverByName: F is closed, the file is the caller's
  bool exists_ = false;     // the target exists: the new file takes its owner and mode
  std::uint32_t mode_ = 0;  // the mode, owner and group it takes (Windows: its attributes)
  std::uint32_t uid_ = 0;
  std::uint32_t gid_ = 0;
};

// Removes from Dir the private directories of writers that were killed:
// those named by this module's pattern with the process id of a process
// that no longer exists, owned by the caller's user and holding nothing but
// the temporary. Links are never followed. Failures are ignored. On Windows:
// the temporaries of such writers.
void RemoveStaleWriteDirs(const std::string& Dir);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
