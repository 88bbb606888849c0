# Cross-build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
# The posix thread model gives std::thread and std::mutex; -static below keeps
# its winpthread out of a DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV64K_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV64K_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV64K_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QV64K_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QV64K_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: only DLLs that every Windows has remain.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")


# Header-only packages of the host, without the rest of /usr/include.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross/nlohmann_json CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross/CLI11 CACHE PATH "")

# -O2 rather than CMake's -O3: GCC 12 at -O3 warns falsely (-Wrestrict) inside
# std::string's operator+ (GCC bug 105651).
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
