# The WebAssembly build (cmake --preset wasm, Debian's emscripten): the
# library and the viewer's request handling in a module run by a Web Worker,
# and har-viewer.html, the viewer's page with Chart.js, the worker and the
# module (-sSINGLE_FILE) in one file that opens .har files in the browser.
# Included by CMakeLists.txt after the library.

# The header-only JSON library of the host serves any target: only its
# directory is shown to the cross compiler.
set(HAR_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${HAR_HOST_HEADERS})
if(NOT EXISTS ${HAR_HOST_HEADERS}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${HAR_HOST_HEADERS}/nlohmann SYMBOLIC)
endif()

set(har_view_dir ${PROJECT_SOURCE_DIR}/tools/har/view)
add_executable(har_viewer_module
  ${har_view_dir}/viewmodule_wasm.cpp ${har_view_dir}/viewroute.cpp ${har_view_dir}/viewapi.cpp
  ${har_view_dir}/viewcompare.cpp ${har_view_dir}/viewcsv.cpp ${har_view_dir}/viewstore.cpp
  ${PROJECT_SOURCE_DIR}/tools/har/common.cpp ${PROJECT_SOURCE_DIR}/tools/har/numtext.cpp
  ${PROJECT_SOURCE_DIR}/tools/har/slice.cpp ${PROJECT_SOURCE_DIR}/tools/har/diff.cpp ${PROJECT_SOURCE_DIR}/tools/har/exportout.cpp
  ${PROJECT_SOURCE_DIR}/tools/har/formats/csv.cpp ${PROJECT_SOURCE_DIR}/tools/har/formats/headercsv.cpp)
target_include_directories(har_viewer_module PRIVATE ${PROJECT_SOURCE_DIR})
target_include_directories(har_viewer_module SYSTEM PRIVATE ${HAR_HOST_HEADERS})
target_link_libraries(har_viewer_module PRIVATE har)
# Debian's emscripten runs its JavaScript tools with node, which finds their
# modules (acorn) in /usr/share/nodejs only when told.
set_property(TARGET har_viewer_module PROPERTY CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(har_exports _har_view_open _har_view_request _har_view_type _har_view_body _har_view_size _har_view_filename
    _malloc _free)
list(JOIN har_exports "," har_exports)
target_link_options(har_viewer_module PRIVATE
  -O2 -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_NAME=createHarModule -sENVIRONMENT=worker
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sFORCE_FILESYSTEM=1 -lworkerfs.js
  -sEXPORTED_FUNCTIONS=${har_exports} -sEXPORTED_RUNTIME_METHODS=ccall,FS,UTF8ToString)

find_file(HAR_CHARTJS chart.min.js PATHS /usr/share/javascript/chart.js NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT HAR_CHARTJS)
  message(FATAL_ERROR "Chart.js (Debian package libjs-chart.js) not found: har-viewer.html needs it")
endif()
find_program(HAR_PYTHON python3 REQUIRED)
file(GLOB HAR_VIEW_PAGE CONFIGURE_DEPENDS ${har_view_dir}/page/*)
set(HAR_VIEWER_OUT ${PROJECT_BINARY_DIR}/har-viewer.html)
add_custom_command(OUTPUT ${HAR_VIEWER_OUT}
  COMMAND ${HAR_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/single_page.py --page ${har_view_dir}/page
          --chart ${HAR_CHARTJS} --worker $<TARGET_FILE:har_viewer_module> ${har_view_dir}/wasm/worker.js
          --out ${HAR_VIEWER_OUT}
  DEPENDS har_viewer_module ${HAR_VIEW_PAGE} ${har_view_dir}/wasm/worker.js ${PROJECT_SOURCE_DIR}/cmake/single_page.py
  VERBATIM)
add_custom_target(har_viewer_html ALL DEPENDS ${HAR_VIEWER_OUT})
install(FILES ${HAR_VIEWER_OUT} DESTINATION ${CMAKE_INSTALL_DATADIR}/korvast-har)
