# The Edge web view's SDK for the Windows build (scripts/webview2-sdk restores it from NuGet):
#   webview2::headers           its WebView2.h, for the window backend and the tests' loader
#   ORVANE_WEBVIEW2_HEADER      that WebView2.h's path, which the runtime double is generated from
#   ORVANE_WEBVIEW2_LOADER      its x64 WebView2Loader.dll, put beside the program and shipped in
#                               the installers; a setting of that name overrides it
# ORVANE_WEBVIEW2_SDK (a setting, or the environment variable of that name) names an unpacked
# package to use instead of the restored one.
include_guard(GLOBAL)

set(ORVANE_WEBVIEW2_SDK "$ENV{ORVANE_WEBVIEW2_SDK}" CACHE PATH
    "An unpacked Microsoft.Web.WebView2 package (empty: the one scripts/webview2-sdk restores)")
set(_orvane_sdk_script ${CMAKE_CURRENT_LIST_DIR}/../scripts/webview2-sdk)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ORVANE_WEBVIEW2_SDK=${ORVANE_WEBVIEW2_SDK} ${_orvane_sdk_script}
  OUTPUT_VARIABLE _orvane_sdk OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE _orvane_sdk_error ERROR_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _orvane_sdk_status)
if(NOT _orvane_sdk_status EQUAL 0)
  message(FATAL_ERROR "${_orvane_sdk_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/webview2-sdk/packages.lock.json)

# The header includes "EventToken.h", which mingw-w64 spells in lower case.
set(_orvane_sdk_compat ${CMAKE_BINARY_DIR}/webview2-compat)
# Written only when it changes: a new time stamp would rebuild everything that includes it.
file(CONFIGURE OUTPUT ${_orvane_sdk_compat}/EventToken.h CONTENT "#include <eventtoken.h>\n")
set(ORVANE_WEBVIEW2_HEADER ${_orvane_sdk}/build/native/include/WebView2.h)
add_library(webview2::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(webview2::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_orvane_sdk}/build/native/include;${_orvane_sdk_compat}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_orvane_sdk}/build/native/include;${_orvane_sdk_compat}")

set(ORVANE_WEBVIEW2_LOADER "" CACHE FILEPATH
    "WebView2Loader.dll (x64) to put beside the program and ship, instead of the SDK's")
if(ORVANE_WEBVIEW2_LOADER AND NOT EXISTS "${ORVANE_WEBVIEW2_LOADER}")
  message(FATAL_ERROR "ORVANE_WEBVIEW2_LOADER: ${ORVANE_WEBVIEW2_LOADER} does not exist")
elseif(NOT ORVANE_WEBVIEW2_LOADER)
  set(ORVANE_WEBVIEW2_LOADER ${_orvane_sdk}/build/native/x64/WebView2Loader.dll)
endif()
