// Whole small files for the programs: whether a name exists, a new
// temporary beside a target, writing its bytes, and putting it in the
// target's place (fileops_posix.cpp, fileops_win.cpp). Names are UTF-8.
// Each int result is 0 or an errno value.
#pragma once

#include <string>
#include <string_view>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

bool FileExists(const std::string& Name);
// Template ends in "XXXXXX"; they are replaced by characters that make a
// name nobody uses, and the file is created empty, readable and writable
// by its owner alone.
int CreateTemporaryFile(std::string& Template);
// Writes Bytes as the whole content of the existing file Name.
int WriteWholeFile(const std::string& Name, std::string_view Bytes);
// Puts the file Temporary in Target's place in one step (the usual mode:
// 0644 on POSIX systems).
int PutInPlace(const std::string& Temporary, const std::string& Target);
// Removes a file; failures are ignored.
void RemoveFileNamed(const std::string& Name);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
