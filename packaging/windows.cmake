# The Windows installers (`cmake --build build-windows --target windows-package`, or make
# windows-package): an MSI made with wixl and an NSIS setup program made with makensis, each around
# a program of its own that knows which kind of package installed it, all of them signed when given
# a certificate. Included from packaging/desktop.cmake on Windows.

find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
find_program(MAKENSIS makensis)
if(NOT WIXL OR NOT MSIBUILD OR NOT MAKENSIS)
  message(STATUS "wixl, msibuild or makensis is missing: no windows-package target "
                 "(scripts/install-deps --windows installs them)")
  return()
endif()

# The Edge web view's loader, ORVANE_WEBVIEW2_LOADER, goes beside the program in both: the SDK's
# (cmake/webview2-sdk.cmake) unless that setting names another.
set(orvane_loader_note "")

# Microsoft's Evergreen WebView2 bootstrapper (MicrosoftEdgeWebview2Setup.exe), which the installers
# run where no WebView2 Runtime is installed, or in its place the standalone runtime installer
# (MicrosoftEdgeWebView2RuntimeInstallerX64.exe), which needs no network: the same switches, run
# the same way. Not fetched here either: without one they offer Microsoft's download page instead.
set(ORVANE_WEBVIEW2_BOOTSTRAPPER "" CACHE FILEPATH
    "MicrosoftEdgeWebview2Setup.exe, run by the Windows installers where no WebView2 Runtime is")
set(ORVANE_WEBVIEW2_STANDALONE "" CACHE FILEPATH
    "MicrosoftEdgeWebView2RuntimeInstallerX64.exe, bundled in place of the bootstrapper for offline installs")
if(ORVANE_WEBVIEW2_BOOTSTRAPPER AND ORVANE_WEBVIEW2_STANDALONE)
  message(FATAL_ERROR "ORVANE_WEBVIEW2_BOOTSTRAPPER and ORVANE_WEBVIEW2_STANDALONE exclude each "
                      "other: the installers bundle one runtime installer")
endif()
foreach(setting ORVANE_WEBVIEW2_BOOTSTRAPPER ORVANE_WEBVIEW2_STANDALONE)
  if(${setting} AND NOT EXISTS "${${setting}}")
    message(FATAL_ERROR "${setting}: ${${setting}} does not exist")
  endif()
endforeach()
# The one bundled, and the name it has in the packages.
if(ORVANE_WEBVIEW2_STANDALONE)
  set(orvane_runtime_installer ${ORVANE_WEBVIEW2_STANDALONE})
  set(orvane_runtime_installer_name MicrosoftEdgeWebView2RuntimeInstallerX64.exe)
else()
  set(orvane_runtime_installer ${ORVANE_WEBVIEW2_BOOTSTRAPPER})
  set(orvane_runtime_installer_name MicrosoftEdgeWebview2Setup.exe)
endif()

# Authenticode signatures: the programs as soon as they are linked, then the MSI and the setup
# program, with a PKCS#12 file or with a key that never leaves its hardware token (PKCS#11, through
# OpenSSL's engine from libengine-pkcs11-openssl). osslsigncode reads the password or the token's PIN
# from its file, so that it is never on a command line.
set(ORVANE_SIGN_PFX "" CACHE FILEPATH "PKCS#12 code-signing certificate for the Windows files")
set(ORVANE_SIGN_PKCS11_MODULE "" CACHE FILEPATH
    "PKCS#11 module of the hardware token holding the code-signing key")
set(ORVANE_SIGN_PKCS11_KEY "" CACHE STRING "pkcs11: URI of the code-signing key on the token")
set(ORVANE_SIGN_PKCS11_CERT "" CACHE STRING
    "The code-signing certificate of the token's key: a PEM file, or its pkcs11: URI on the token")
set(ORVANE_SIGN_PKCS11_ENGINE "" CACHE FILEPATH
    "OpenSSL engine for the token (empty: OpenSSL's engine named pkcs11)")
set(ORVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the password of ORVANE_SIGN_PFX or the token's PIN (an empty file for none)")
set(ORVANE_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamping service for the signatures (none when empty)")
set(orvane_package_dir ${CMAKE_BINARY_DIR}/packaging)
set(orvane_signing ${orvane_package_dir}/signing)
set(orvane_sign "")
if(ORVANE_SIGN_PFX AND ORVANE_SIGN_PKCS11_MODULE)
  message(FATAL_ERROR "ORVANE_SIGN_PFX and ORVANE_SIGN_PKCS11_MODULE: set one of them")
endif()
# The settings that name files; the certificate's file, which signs again when it changes.
set(orvane_sign_files ORVANE_SIGN_PASSWORD_FILE)
set(orvane_sign_certificate "")
if(ORVANE_SIGN_PFX)
  list(APPEND orvane_sign_files ORVANE_SIGN_PFX)
  set(orvane_sign_certificate ${ORVANE_SIGN_PFX})
  set(orvane_sign_with -DPFX=${ORVANE_SIGN_PFX})
elseif(ORVANE_SIGN_PKCS11_MODULE)
  if(NOT ORVANE_SIGN_PKCS11_KEY MATCHES "^pkcs11:" OR NOT ORVANE_SIGN_PKCS11_CERT)
    message(FATAL_ERROR "ORVANE_SIGN_PKCS11_MODULE needs ORVANE_SIGN_PKCS11_KEY (a pkcs11: URI) "
                        "and ORVANE_SIGN_PKCS11_CERT")
  endif()
  # The PIN belongs in ORVANE_SIGN_PASSWORD_FILE: a URI is on command lines and in the cache.
  if("${ORVANE_SIGN_PKCS11_KEY};${ORVANE_SIGN_PKCS11_CERT}" MATCHES "pin-(value|source)")
    message(FATAL_ERROR "ORVANE_SIGN_PKCS11_KEY and ORVANE_SIGN_PKCS11_CERT take no PIN: "
                        "put it in ORVANE_SIGN_PASSWORD_FILE")
  endif()
  list(APPEND orvane_sign_files ORVANE_SIGN_PKCS11_MODULE)
  if(ORVANE_SIGN_PKCS11_ENGINE)
    list(APPEND orvane_sign_files ORVANE_SIGN_PKCS11_ENGINE)
  endif()
  if(NOT ORVANE_SIGN_PKCS11_CERT MATCHES "^pkcs11:")
    list(APPEND orvane_sign_files ORVANE_SIGN_PKCS11_CERT)
    set(orvane_sign_certificate ${ORVANE_SIGN_PKCS11_CERT})
  endif()
  # A pkcs11: URI's semicolons would split the build's commands; they reach sign.cmake as such.
  string(REPLACE ";" "$<SEMICOLON>" orvane_sign_key "${ORVANE_SIGN_PKCS11_KEY}")
  string(REPLACE ";" "$<SEMICOLON>" orvane_sign_cert "${ORVANE_SIGN_PKCS11_CERT}")
  set(orvane_sign_with -DPKCS11_MODULE=${ORVANE_SIGN_PKCS11_MODULE} -DKEY=${orvane_sign_key}
    -DCERT=${orvane_sign_cert} -DENGINE=${ORVANE_SIGN_PKCS11_ENGINE})
endif()
if(ORVANE_SIGN_PFX OR ORVANE_SIGN_PKCS11_MODULE)
  foreach(setting IN LISTS orvane_sign_files)
    if(NOT EXISTS "${${setting}}")
      message(FATAL_ERROR "${setting}: '${${setting}}' does not exist")
    endif()
  endforeach()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  # ${CMAKE_COMMAND} -DIN=<file> -DOUT=<file> ${orvane_sign} signs IN into OUT.
  set(orvane_sign -DOSSLSIGNCODE=${OSSLSIGNCODE} ${orvane_sign_with}
    -DPASSWORD_FILE=${ORVANE_SIGN_PASSWORD_FILE} -DNAME=${ORVANE_PRODUCT_NAME}
    -DTIMESTAMP_URL=${ORVANE_SIGN_TIMESTAMP_URL} -P ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
else()
  message(STATUS "The Windows files are unsigned (neither ORVANE_SIGN_PFX nor "
                 "ORVANE_SIGN_PKCS11_MODULE is set)")
endif()
# What the signatures depend on. Any change, turning signing on or off included, links the programs
# again and so signs them or leaves them unsigned; a new certificate in the same file as well.
file(CONFIGURE OUTPUT ${orvane_signing} @ONLY
     CONTENT "@ORVANE_SIGN_PFX@\n@ORVANE_SIGN_PKCS11_MODULE@\n@ORVANE_SIGN_PKCS11_KEY@\n\
@ORVANE_SIGN_PKCS11_CERT@\n@ORVANE_SIGN_TIMESTAMP_URL@\n")
set(orvane_signing ${orvane_signing} ${orvane_sign_certificate})

# orvane_finish_package(<var> <made> <package>): the commands that turn the file <made> into
# <package>: signed when signing, renamed otherwise. Packages are made under another name first, so
# that a half-made or unsigned one never stands where a finished one belongs.
function(orvane_finish_package var made package)
  if(orvane_sign)
    set(${var} COMMAND ${CMAKE_COMMAND} -DIN=${made} -DOUT=${package} ${orvane_sign} PARENT_SCOPE)
  else()
    set(${var} COMMAND ${CMAKE_COMMAND} -E rename ${made} ${package} PARENT_SCOPE)
  endif()
endfunction()

orvane_program(orvane_msi msi ${orvane_package_dir}/msi)
orvane_program(orvane_nsis nsis ${orvane_package_dir}/nsis)
set_target_properties(orvane_msi orvane_nsis PROPERTIES EXCLUDE_FROM_ALL ON
  LINK_DEPENDS "${orvane_signing}")
add_dependencies(orvane_msi orvane_icons)
add_dependencies(orvane_nsis orvane_icons)
if(orvane_sign)
  foreach(program orvane_msi orvane_nsis)
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${program}> -DOUT=$<TARGET_FILE:${program}>
        ${orvane_sign}
      COMMENT "Signing ${program}"
      VERBATIM)
  endforeach()
endif()

# Its upgrade code is the product's for good: every version's MSI replaces the one before.
set(ORVANE_MSI_UPGRADE_CODE "B6F1C5A2-3E0D-4D8A-9F57-2C41E8A7D093")
# wixl takes only paths relative to the folder it runs in. The files its cabinet holds are copies
# in packaging/msi-files/ (packaging/msi_stage.cmake), so that their times are the commit's.
set(orvane_msi_files packaging/msi-files)
set(orvane_msi_program ${orvane_msi_files}/program/orvane.exe)
set(orvane_msi_staged
    ${orvane_package_dir}/msi/orvane.exe=${CMAKE_BINARY_DIR}/${orvane_msi_program})
file(RELATIVE_PATH orvane_msi_icon ${CMAKE_BINARY_DIR} ${orvane_icon_ico})
file(RELATIVE_PATH orvane_msi_offer_script ${CMAKE_BINARY_DIR}
     ${CMAKE_CURRENT_LIST_DIR}/webview2_offer.js)
set(orvane_msi_loader "")
set(orvane_msi_bootstrapper "")
set(orvane_nsis_files)
if(ORVANE_WEBVIEW2_LOADER)
  get_filename_component(name ${ORVANE_WEBVIEW2_LOADER} NAME)
  set(orvane_msi_loader ${orvane_msi_files}/loader/${name})
  string(APPEND orvane_msi_staged "|${ORVANE_WEBVIEW2_LOADER}=${CMAKE_BINARY_DIR}/${orvane_msi_loader}")
  list(APPEND orvane_nsis_files -DLOADER=${ORVANE_WEBVIEW2_LOADER})
endif()
if(orvane_runtime_installer)
  get_filename_component(name ${orvane_runtime_installer} NAME)
  set(orvane_msi_bootstrapper ${orvane_msi_files}/bootstrapper/${name})
  string(APPEND orvane_msi_staged
    "|${orvane_runtime_installer}=${CMAKE_BINARY_DIR}/${orvane_msi_bootstrapper}")
  list(APPEND orvane_nsis_files -DBOOTSTRAPPER=${orvane_runtime_installer}
    -DBOOTSTRAPPER_NAME=${orvane_runtime_installer_name})
endif()
set(orvane_msi ${CMAKE_BINARY_DIR}/orvane-${PROJECT_VERSION}-x64.msi)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane.wxs.in ${orvane_package_dir}/orvane.wxs @ONLY)

# wixl writes the MSI's strings in the build machine's code page and drops the characters it cannot
# convert (or crashes on them), so the texts in Chinese go in afterwards, with msibuild, into a
# database switched to code page 936 (GBK), which Windows Installer turns into Unicode on any
# system. No quotes, semicolons or line breaks in them: they would end the SQL string, split the
# CMake list or break the build's command line.
file(WRITE ${orvane_package_dir}/codepage.idt "\r\n\r\n936\t_ForceCodepage\r\n")
string(CONCAT orvane_msi_old_windows
  "${ORVANE_PRODUCT_NAME} 需要 Windows 10 版本 1703 或更高版本。 "
  "${ORVANE_PRODUCT_NAME} needs Windows 10 version 1703 or later.")
set(orvane_msi_texts -q "UPDATE `LaunchCondition` SET `Description` = '${orvane_msi_old_windows}' \
WHERE `Description` = 'OLD_WINDOWS'")
# The machine's update policy is written only when the install says so, and removed with the
# product: a component whose condition is false at uninstall would be left behind.
list(APPEND orvane_msi_texts -q "UPDATE `Component` SET `Condition` = 'DISABLE_UPDATES = 1 OR REMOVE' \
WHERE `Component` = 'UpdatePolicy'")
if(NOT orvane_runtime_installer)
  string(CONCAT orvane_msi_no_runtime
    "未检测到 Microsoft Edge WebView2 运行时，${ORVANE_PRODUCT_NAME} 需要它才能显示界面。"
    "现在打开下载页面吗？ The Microsoft Edge WebView2 Runtime is not installed. "
    "${ORVANE_PRODUCT_NAME} needs it to show its window. Open the download page now?")
  list(APPEND orvane_msi_texts -q "UPDATE `Property` SET `Value` = '${orvane_msi_no_runtime}' \
WHERE `Property` = 'WEBVIEW2_MISSING'")
endif()

# wixl's product and package codes are random. The product code is the version's own, so that two
# builds of one version are the same product; the package code is derived from what the MSI packs.
string(UUID orvane_msi_product_code NAMESPACE ${ORVANE_MSI_UPGRADE_CODE} NAME ${PROJECT_VERSION}
       TYPE SHA1 UPPER)
string(JOIN "|" orvane_msi_inputs ${orvane_package_dir}/orvane.wxs
  ${orvane_package_dir}/msi/orvane.exe ${orvane_icon_ico} ${CMAKE_CURRENT_LIST_DIR}/webview2_offer.js
  ${ORVANE_WEBVIEW2_LOADER} ${orvane_runtime_installer})

set(orvane_msi_made ${orvane_msi}.made)
orvane_finish_package(orvane_msi_finish ${orvane_msi_made} ${orvane_msi})
add_custom_command(OUTPUT ${orvane_msi}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${orvane_msi_files}
  COMMAND ${CMAKE_COMMAND} -DPAIRS=${orvane_msi_staged} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/msi_stage.cmake
  COMMAND ${WIXL} --arch x64 --define Loader=${orvane_msi_loader}
    --define Bootstrapper=${orvane_msi_bootstrapper}
    --define BootstrapperName=${orvane_runtime_installer_name}
    --define ProductCode={${orvane_msi_product_code}}
    --output ${orvane_msi_made} ${orvane_package_dir}/orvane.wxs
  COMMAND ${MSIBUILD} ${orvane_msi_made} -i ${orvane_package_dir}/codepage.idt ${orvane_msi_texts}
  COMMAND ${CMAKE_COMMAND} -DMSIBUILD=${MSIBUILD} -DMSI=${orvane_msi_made}
    -DNAMESPACE=${ORVANE_MSI_UPGRADE_CODE} "-DNAME=${ORVANE_PRODUCT_NAME} ${PROJECT_VERSION}"
    -DAUTHOR=${ORVANE_PRODUCT_NAME} -DTEMPLATE=x64$<SEMICOLON>1033 -DFILES=${orvane_msi_inputs}
    -P ${CMAKE_CURRENT_LIST_DIR}/msi_package_code.cmake
  ${orvane_msi_finish}
  DEPENDS orvane_msi ${orvane_package_dir}/orvane.wxs ${orvane_icon_ico}
    ${CMAKE_CURRENT_LIST_DIR}/webview2_offer.js ${CMAKE_CURRENT_LIST_DIR}/msi_package_code.cmake
    ${CMAKE_CURRENT_LIST_DIR}/msi_stage.cmake ${ORVANE_WEBVIEW2_LOADER}
    ${orvane_runtime_installer} ${orvane_signing}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making the MSI${orvane_loader_note}"
  VERBATIM)

set(orvane_setup ${CMAKE_BINARY_DIR}/orvane-${PROJECT_VERSION}-x64-setup.exe)
set(orvane_setup_made ${orvane_setup}.made)
orvane_finish_package(orvane_setup_finish ${orvane_setup_made} ${orvane_setup})
add_custom_command(OUTPUT ${orvane_setup}
  COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8
    -DVERSION=${PROJECT_VERSION} -DIDENTIFIER=${ORVANE_APP_ID}
    -DPRODUCT=${ORVANE_PRODUCT_NAME} -DPOLICY_KEY=${ORVANE_POLICY_KEY}
    -DPROGRAM=$<TARGET_FILE:orvane_nsis>
    -DICON=${orvane_icon_ico} -DOUTFILE=${orvane_setup_made} ${orvane_nsis_files}
    ${CMAKE_CURRENT_LIST_DIR}/orvane.nsi
  ${orvane_setup_finish}
  DEPENDS orvane_nsis ${CMAKE_CURRENT_LIST_DIR}/orvane.nsi ${orvane_icon_ico}
    ${ORVANE_WEBVIEW2_LOADER} ${orvane_runtime_installer} ${orvane_signing}
  COMMENT "Making the NSIS setup program${orvane_loader_note}"
  VERBATIM)

add_custom_target(windows-package DEPENDS ${orvane_msi} ${orvane_setup})
