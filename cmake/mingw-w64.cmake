# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64,
# its posix-threads variant, so that std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HAR_MINGW_PREFIX x86_64-w64-mingw32)

find_program(CMAKE_CXX_COMPILER NAMES ${HAR_MINGW_PREFIX}-g++-posix ${HAR_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${HAR_MINGW_PREFIX}-gcc-posix ${HAR_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${HAR_MINGW_PREFIX}-windres)

# Look for libraries and headers of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${HAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each program runs alone: libstdc++, libgcc and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine where one is asked for them.
find_program(HAR_WINE NAMES wine wine64)
if(HAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HAR_WINE})
endif()
