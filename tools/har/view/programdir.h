// The directory of the running program, apart from the rest of viewsys.h
// (whose HTTP library brings the system's headers, and on Windows their
// macros, with it). Defined in viewsys_posix.cpp and viewsys_win.cpp.
#pragma once

#include <string>

namespace korvast::har::tool::viewsys {

// The directory of the running program (UTF-8), empty when the system does
// not say.
std::string ProgramDirectory();

}  // namespace korvast::har::tool::viewsys
