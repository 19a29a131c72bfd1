# Cross-building for Windows x86-64 on Debian with mingw-w64:
#
#   scripts/windows/build-perl.sh            # the Windows perl tree, once per machine
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Compilers, resource compiler and the target's libraries come from Debian's
# g++-mingw-w64-x86-64; programs the build itself runs are looked up on the
# host. Built executables run under wine (CMAKE_CROSSCOMPILING_EMULATOR), so
# ctest can start them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVONIX_MINGW_TARGET x86_64-w64-mingw32)
# The POSIX threads flavour: its C++ library has std::mutex and
# std::thread (the win32 flavour has neither). It is linked in statically,
# so the executables need no extra DLL.
find_program(CMAKE_C_COMPILER ${TARVONIX_MINGW_TARGET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${TARVONIX_MINGW_TARGET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${TARVONIX_MINGW_TARGET}-windres)

# Headers and libraries only from the Windows sysroot; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARVONIX_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows perl that scripts/windows/build-perl.sh installed: its
# lib/CORE holds the headers and libperl536.a (the import library of
# perl536.dll), its bin the DLL and the mingw runtime DLLs.
set(TARVONIX_WINDOWS_PERL "/var/cache/tarvonix/windows-perl-5.36.0-7+deb12u3"
    CACHE PATH "Windows perl tree made by scripts/windows/build-perl.sh")

find_program(TARVONIX_WINE wine)
if(TARVONIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVONIX_WINE})
endif()
