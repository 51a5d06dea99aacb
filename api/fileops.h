/// @file
/// Small file operations by name for the programs and the interface: whether
/// a name exists, putting a file written by someone else (a library that
/// writes by name) on disk, opening a C stream, and names as
/// std::filesystem paths (fileops_posix.cpp, fileops_win.cpp). Names are
/// UTF-8; on Windows they reach the system as UTF-16.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include <korvast/har/export.h>

KORVAST_HAR_PUBLIC_BEGIN
namespace korvast::har {

/// True when something (a file, a directory, ...) is called Name.
bool FileExists(const std::string& Name);
/// Puts the data of the file called Name on disk when it is a regular file;
/// false when that fails.
bool SyncFileNamed(const std::string& Name);
/// std::fopen of a UTF-8 name (_wfopen on Windows); errno tells a failure.
std::FILE* OpenStreamNamed(const std::string& Name, const char* Mode);
/// A new empty temporary file in the temporary directory (TMPDIR, TEMP),
/// open for reading and writing in binary, that only its user can reach and
/// that goes when it is closed (on POSIX systems it has no name from the
/// start); null with errno set when it cannot be made.
std::FILE* OpenPrivateTemporary();
/// A UTF-8 name as a path of std::filesystem: on Windows a path built from a
/// narrow string is read in the ANSI code page, which mangles names beyond it.
std::filesystem::path PathOfName(const std::string& Name);
/// A path of std::filesystem as a UTF-8 name.
std::string NameOfPath(const std::filesystem::path& Path);

}  // namespace korvast::har
KORVAST_HAR_PUBLIC_END
