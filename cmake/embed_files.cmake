# Writes OUT, a C++ source holding every file of DIR, and the files listed in
# EXTRA (full paths, ";"-separated, each under its own name), as bytes: the
# table korvast::har::tool::PageFiles() of tools/har/view/viewpage.h. Run as
#   cmake -DDIR=... [-DEXTRA=...] -DOUT=... -P embed_files.cmake
file(GLOB files ${DIR}/*)
list(SORT files)
list(APPEND files ${EXTRA})
set(body "")
set(table "")
set(i 0)
foreach(path IN LISTS files)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kFile${i}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kFile${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from ${DIR} by cmake/embed_files.cmake; do not edit.
#include \"tools/har/view/viewpage.h\"

namespace korvast::har::tool {

namespace {
${body}
const PageFile kFiles[] = {
${table}};

}  // namespace

std::span<const PageFile> PageFiles() { return kFiles; }

}  // namespace korvast::har::tool
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
