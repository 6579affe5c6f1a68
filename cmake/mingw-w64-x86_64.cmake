# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model), links the GCC
# runtime and winpthread statically, finds libraries only in the prefix that scripts/windows-deps
# fills, and runs what it builds (try_run, ctest) under Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Wine's settings come from the caller's environment: set WINEPREFIX to a private folder and
# WINEDEBUG=-all for quiet runs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_orvane_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_orvane_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_orvane_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_orvane_triplet}-windres)

# An explicit -DORVANE_WINDOWS_DEPS=... or the environment variable of that name wins. Otherwise
# the same default as scripts/windows-deps, a folder keyed on that script's contents: it is worked
# out again at every configure and not cached, so a changed script moves the build to its prefix.
if(NOT ORVANE_WINDOWS_DEPS)
  if(NOT "$ENV{ORVANE_WINDOWS_DEPS}" STREQUAL "")
    set(ORVANE_WINDOWS_DEPS "$ENV{ORVANE_WINDOWS_DEPS}")
  else()
    file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps" _orvane_key)
    string(SUBSTRING "${_orvane_key}" 0 16 _orvane_key)
    if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(ORVANE_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/orvane/windows-deps/${_orvane_key}")
    else()
      set(ORVANE_WINDOWS_DEPS "$ENV{HOME}/.cache/orvane/windows-deps/${_orvane_key}")
    endif()
  endif()
endif()
# try_compile projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${ORVANE_WINDOWS_DEPS}" /usr/${_orvane_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must never answer with the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(ORVANE_WINE wine)
if(ORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVANE_WINE}")
endif()

# One self-contained .exe: no libgcc, libstdc++ or winpthread DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED CMAKE_CXX_STANDARD)
  set(CMAKE_CXX_STANDARD 23)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
endif()
