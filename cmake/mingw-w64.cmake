# Cross-builds texeol.exe for 64-bit Windows with Debian's MinGW-w64 compiler
# (package g++-mingw-w64-x86-64). The program is linked statically, so that
# it needs no DLL beyond those every Windows system has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TEXEOL_MINGW_TRIPLET x86_64-w64-mingw32)
# The POSIX thread model, whose C++ library has std::thread and std::mutex:
# the code that prepares files ahead is built for every platform, although
# Windows runs one file at a time. -static links its winpthread in.
set(CMAKE_C_COMPILER ${TEXEOL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TEXEOL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TEXEOL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TEXEOL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian has no MinGW-w64 build of nlohmann-json, whose headers alone serve
# every target: cmake/json_library.cmake takes the build machine's.
set(TEXEOL_JSON_HEADERS_FROM_BUILD_MACHINE ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
