# Cross toolchain for 64-bit Windows with Debian's MinGW-w64 packages.
#
#   PREFIX=$(scripts/build-windows-deps | tail -1)
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUORVEL_WINDOWS_DEPS="$PREFIX"
#
# QUORVEL_WINDOWS_DEPS (cache or environment variable) is the prefix that
# scripts/build-windows-deps fills with static curl, nghttp2, libsodium and
# GoogleTest.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_TRIPLE x86_64-w64-mingw32)

# The -posix variant: GCC 12's default win32 thread model has no std::thread
# or std::mutex.
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLE}-windres)

# try_compile() runs this file again in a fresh project without our cache, so
# hand the deps prefix over through the environment as well.
if(DEFINED QUORVEL_WINDOWS_DEPS AND NOT QUORVEL_WINDOWS_DEPS STREQUAL "")
  set(ENV{QUORVEL_WINDOWS_DEPS} "${QUORVEL_WINDOWS_DEPS}")
elseif(DEFINED ENV{QUORVEL_WINDOWS_DEPS} AND NOT "$ENV{QUORVEL_WINDOWS_DEPS}" STREQUAL "")
  set(QUORVEL_WINDOWS_DEPS "$ENV{QUORVEL_WINDOWS_DEPS}" CACHE PATH
      "Prefix with the static Windows libraries from scripts/build-windows-deps")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLE})
if(QUORVEL_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUORVEL_WINDOWS_DEPS}")
endif()

# Tools run on the build machine; libraries, headers and package configs
# must never leak in from the Linux host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW ships zlib both as libz.a and as a DLL import library; the DLL must
# not end up as a runtime dependency.
set(ZLIB_USE_STATIC_LIBS ON)

# Self-contained executables: no libgcc/libstdc++/winpthread DLLs next to the exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Lets ctest and gtest_discover_tests() run the test executables. A build
# that must not start Wine (e.g. configuring a dependency) passes
# -DCMAKE_CROSSCOMPILING_EMULATOR= to switch it off.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
