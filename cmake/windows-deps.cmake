# Imported targets for the static Windows libraries that scripts/windows-deps builds into
# ORVANE_WINDOWS_DEPS (set by cmake/mingw-w64-x86_64.cmake):
#   win::zlib win::curl win::sodium win::brotlicommon win::brotlidec win::brotlienc win::zip
#   win::httplib (plain HTTP; for the tests' loopback servers)
# Each carries the definitions its headers need for static linking and the system libraries it
# calls into.
include_guard(GLOBAL)

set(_orvane_stamp "${ORVANE_WINDOWS_DEPS}/.stamp")
if(NOT ORVANE_WINDOWS_DEPS OR NOT EXISTS "${_orvane_stamp}")
  message(FATAL_ERROR
    "The Windows libraries are not built in '${ORVANE_WINDOWS_DEPS}': run scripts/windows-deps "
    "(with cmake/mingw-w64-x86_64.cmake as the toolchain file)")
endif()
# The stamp names the script and the toolchain file the libraries were built with.
file(STRINGS "${_orvane_stamp}" _orvane_built)
function(_orvane_require_built_with what file)
  file(SHA256 "${file}" hash)
  if(NOT "${what} ${hash}" IN_LIST _orvane_built)
    message(FATAL_ERROR "The Windows libraries in '${ORVANE_WINDOWS_DEPS}' were built with another "
                        "${what} file: run scripts/windows-deps")
  endif()
endfunction()
_orvane_require_built_with(script "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps")
_orvane_require_built_with(toolchain "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
# A rebuild of the libraries, or a change to either file, configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_orvane_stamp}"
             "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps"
             "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")

function(_orvane_windows_lib name archive)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEFINES;LINK")
  add_library(win::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(win::${name} PROPERTIES
    IMPORTED_LOCATION "${ORVANE_WINDOWS_DEPS}/lib/${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_WINDOWS_DEPS}/include"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${arg_LINK}")
endfunction()

_orvane_windows_lib(zlib libz.a)
_orvane_windows_lib(brotlicommon libbrotlicommon.a)
_orvane_windows_lib(brotlidec libbrotlidec.a LINK win::brotlicommon)
_orvane_windows_lib(brotlienc libbrotlienc.a LINK win::brotlicommon)
# RtlGenRandom lives in advapi32.
_orvane_windows_lib(sodium libsodium.a DEFINES SODIUM_STATIC LINK advapi32)
_orvane_windows_lib(zip libzip.a DEFINES ZIP_STATIC LINK win::zlib advapi32)
_orvane_windows_lib(curl libcurl.a DEFINES CURL_STATICLIB
  LINK ws2_32 crypt32 bcrypt advapi32)
_orvane_windows_lib(httplib libcpp-httplib.a LINK ws2_32)
