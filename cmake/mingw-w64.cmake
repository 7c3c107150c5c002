# Cross build for 64-bit Windows with Debian's mingw-w64:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model is the one whose libstdc++ has std::mutex and its kin. Linking
# statically leaves the .exe importing only Windows' own DLLs. Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(INDIR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${INDIR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${INDIR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${INDIR_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${INDIR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# GCC 12's -O3 warns about std::string copies that cannot happen (-Wrestrict), which -Werror
# would make fatal; -O2 is as fast for this program.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")

# ctest and gtest_discover_tests start the Windows programs through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
