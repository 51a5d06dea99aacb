/// @file
/// Small file operations by name for the programs and the interface: whether
/// a name exists, and putting a file written by someone else (a library that
/// writes by name) on disk (fileops_posix.cpp, fileops_win.cpp). Names are
/// UTF-8.
#pragma once

#include <string>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// True when something (a file, a directory, ...) is called Name.
bool FileExists(const std::string& Name);
/// Puts the data of the file called Name on disk when it is a regular file;
/// false when that fails.
bool SyncFileNamed(const std::string& Name);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
