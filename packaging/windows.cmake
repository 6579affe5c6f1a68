# The Windows installers (`cmake --build build-windows --target windows-package`, or make
# windows-package): an MSI made with wixl and an NSIS setup program made with makensis, each around
# a program of its own that knows which kind of package installed it. Included from
# packaging/desktop.cmake on Windows.

find_program(WIXL wixl)
find_program(MAKENSIS makensis)
if(NOT WIXL OR NOT MAKENSIS)
  message(STATUS "wixl or makensis is missing: no windows-package target "
                 "(scripts/install-deps --windows installs them)")
  return()
endif()

# The Edge web view's loader, shipped beside the program (the WebView2 SDK's x64
# WebView2Loader.dll). It is Microsoft's and not fetched here: without it the installers are made
# without the loader, and the program they install says at start that it is missing.
set(ORVANE_WEBVIEW2_LOADER "" CACHE FILEPATH
    "WebView2Loader.dll (x64) to ship beside the program in the Windows installers")
if(ORVANE_WEBVIEW2_LOADER AND NOT EXISTS "${ORVANE_WEBVIEW2_LOADER}")
  message(FATAL_ERROR "ORVANE_WEBVIEW2_LOADER: ${ORVANE_WEBVIEW2_LOADER} does not exist")
endif()
set(orvane_loader_note "")
if(NOT ORVANE_WEBVIEW2_LOADER)
  string(CONCAT orvane_loader_note " without WebView2Loader.dll (ORVANE_WEBVIEW2_LOADER is not "
                "set), so the installed program cannot open its window")
  message(STATUS "The Windows installers are made${orvane_loader_note}")
endif()

set(orvane_package_dir ${CMAKE_BINARY_DIR}/packaging)
orvane_program(orvane_msi msi ${orvane_package_dir}/msi)
orvane_program(orvane_nsis nsis ${orvane_package_dir}/nsis)
set_target_properties(orvane_msi orvane_nsis PROPERTIES EXCLUDE_FROM_ALL ON)
add_dependencies(orvane_msi orvane_icons)
add_dependencies(orvane_nsis orvane_icons)

# Its upgrade code is the product's for good: every version's MSI replaces the one before.
set(ORVANE_MSI_UPGRADE_CODE "B6F1C5A2-3E0D-4D8A-9F57-2C41E8A7D093")
# wixl takes only paths relative to the folder it runs in.
set(orvane_msi_program packaging/msi/orvane.exe)
file(RELATIVE_PATH orvane_msi_icon ${CMAKE_BINARY_DIR} ${orvane_icon_ico})
set(orvane_msi_loader "")
set(orvane_nsis_loader "")
if(ORVANE_WEBVIEW2_LOADER)
  file(RELATIVE_PATH loader ${CMAKE_BINARY_DIR} ${ORVANE_WEBVIEW2_LOADER})
  set(orvane_msi_loader
      "<File Id=\"WebView2Loader.dll\" Name=\"WebView2Loader.dll\" Source=\"${loader}\"/>")
  set(orvane_nsis_loader -DLOADER=${ORVANE_WEBVIEW2_LOADER})
endif()
set(orvane_msi ${CMAKE_BINARY_DIR}/orvane-${PROJECT_VERSION}-x64.msi)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane.wxs.in ${orvane_package_dir}/orvane.wxs @ONLY)
add_custom_command(OUTPUT ${orvane_msi}
  COMMAND ${WIXL} --arch x64 --output ${orvane_msi} ${orvane_package_dir}/orvane.wxs
  DEPENDS orvane_msi ${orvane_package_dir}/orvane.wxs ${orvane_icon_ico} ${ORVANE_WEBVIEW2_LOADER}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making the MSI${orvane_loader_note}"
  VERBATIM)

set(orvane_setup ${CMAKE_BINARY_DIR}/orvane-${PROJECT_VERSION}-x64-setup.exe)
add_custom_command(OUTPUT ${orvane_setup}
  COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8
    -DVERSION=${PROJECT_VERSION} -DIDENTIFIER=${ORVANE_APP_ID}
    -DPRODUCT=${ORVANE_PRODUCT_NAME} -DPROGRAM=$<TARGET_FILE:orvane_nsis>
    -DICON=${orvane_icon_ico} -DOUTFILE=${orvane_setup} ${orvane_nsis_loader}
    ${CMAKE_CURRENT_LIST_DIR}/orvane.nsi
  DEPENDS orvane_nsis ${CMAKE_CURRENT_LIST_DIR}/orvane.nsi ${orvane_icon_ico}
    ${ORVANE_WEBVIEW2_LOADER}
  COMMENT "Making the NSIS setup program${orvane_loader_note}"
  VERBATIM)

add_custom_target(windows-package DEPENDS ${orvane_msi} ${orvane_setup})
