# The desktop around the client: its icon rendered from one SVG (PNGs for the hicolor theme, an
# .ico for the Windows build), and on Linux the desktop entry, the AppStream metadata, the manual
# page, the install rules and the Debian package. Included from the top-level CMakeLists.txt.

set(ORVANE_SCREENSHOTS_URL "https://${ORVANE_PLATFORM_HOST}/download/screenshots" CACHE STRING
    "Where docs/screenshots/*.png are published; the AppStream metadata names them there")
set(ORVANE_PACKAGE_MAINTAINER "Orvane <packages@${ORVANE_PLATFORM_HOST}>" CACHE STRING
    "Maintainer of the Debian package (name and mail address)")

set(orvane_icon_svg ${CMAKE_CURRENT_LIST_DIR}/orvane.svg)
set(orvane_icon_sizes 16 24 32 48 64 128 256 512)
# Laid out as a theme so that a client run from the build tree finds its icon beside itself.
set(orvane_icon_root ${CMAKE_BINARY_DIR}/icons/hicolor)
set(orvane_packaging_dir ${CMAKE_BINARY_DIR}/packaging)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(orvane_icon_pngs)
foreach(size IN LISTS orvane_icon_sizes)
  set(folder ${orvane_icon_root}/${size}x${size}/apps)
  set(png ${folder}/${ORVANE_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${orvane_icon_svg}
    DEPENDS ${orvane_icon_svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND orvane_icon_pngs ${png})
  set(orvane_icon_png_${size} ${png})
endforeach()

set(orvane_icon_scalable ${orvane_icon_root}/scalable/apps/${ORVANE_APP_ID}.svg)
add_custom_command(OUTPUT ${orvane_icon_scalable}
  COMMAND ${CMAKE_COMMAND} -E copy ${orvane_icon_svg} ${orvane_icon_scalable}
  DEPENDS ${orvane_icon_svg}
  VERBATIM)

# Windows shows up to 256 px; that size is kept as PNG inside the .ico, as Windows expects.
set(orvane_icon_ico ${orvane_packaging_dir}/orvane.ico)
add_custom_command(OUTPUT ${orvane_icon_ico}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${orvane_packaging_dir}
  COMMAND ${ICOTOOL} --create --output=${orvane_icon_ico}
    ${orvane_icon_png_16} ${orvane_icon_png_24} ${orvane_icon_png_32} ${orvane_icon_png_48}
    ${orvane_icon_png_64} ${orvane_icon_png_128} --raw=${orvane_icon_png_256}
  DEPENDS ${orvane_icon_pngs}
  COMMENT "Making the Windows icon"
  VERBATIM)

add_custom_target(orvane_icons ALL DEPENDS ${orvane_icon_pngs} ${orvane_icon_scalable} ${orvane_icon_ico})
if(TARGET orvane)
  add_dependencies(orvane orvane_icons)
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)

set(orvane_desktop_file ${orvane_packaging_dir}/${ORVANE_APP_ID}.desktop)
set(orvane_metainfo_file ${orvane_packaging_dir}/${ORVANE_APP_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane.desktop.in ${orvane_desktop_file} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane.metainfo.xml.in ${orvane_metainfo_file} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane.1.in ${orvane_packaging_dir}/orvane.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${orvane_packaging_dir}/changelog @ONLY)

# Debian wants both compressed reproducibly (no name, no time stamp in the header).
foreach(name orvane.1 changelog)
  add_custom_command(OUTPUT ${orvane_packaging_dir}/${name}.gz
    COMMAND gzip -9 -n -f -k ${orvane_packaging_dir}/${name}
    DEPENDS ${orvane_packaging_dir}/${name}
    VERBATIM)
endforeach()
add_custom_target(orvane_docs ALL
  DEPENDS ${orvane_packaging_dir}/orvane.1.gz ${orvane_packaging_dir}/changelog.gz)

# Directories the install creates read as Debian expects, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where the client finds it from its own folder: ../libexec/orvane/ (net/proxy_sources_linux.cpp).
install(TARGETS orvane-proxy-lookup RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/orvane)
install(FILES ${orvane_desktop_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${orvane_metainfo_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS orvane_icon_sizes)
  install(FILES ${orvane_icon_png_${size}}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${orvane_icon_scalable} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${orvane_packaging_dir}/orvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${orvane_packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvane)

# The Debian package (`cmake --build --preset package`): its dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "light desktop client of the Orvane platform")
# The summary is the synopsis line; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small fixed window for the Orvane platform: sign in or register, stay
signed in across restarts, see the platform's announcements and maintenance
notices, and install signed updates when they are offered.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${ORVANE_PLATFORM_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop's proxy settings reach the client through GIO; a PAC script among them needs
# libproxy's JavaScript runner.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "glib-networking, libproxy1-plugin-webkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The archives' times: SOURCE_DATE_EPOCH, which CPack honours, and otherwise the time of the commit
# being packaged, so that two builds of one commit make the same .deb.
set(CPACK_PROJECT_CONFIG_FILE ${orvane_packaging_dir}/cpack_options.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_modes.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
    RESULT_VARIABLE status OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
]])
include(CPack)

if(BUILD_TESTING)
  add_test(NAME desktop_install
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/desktop_install_test.sh ${CMAKE_BINARY_DIR} ${ORVANE_APP_ID})
  set_tests_properties(desktop_install PROPERTIES LABELS integration)
  # Authenticode signing with a key on a hardware token (SoftHSM2); skipped without the Windows
  # tools scripts/install-deps --windows installs.
  add_test(NAME sign_token
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/sign_token_test.sh
      ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
  set_tests_properties(sign_token PROPERTIES LABELS integration SKIP_RETURN_CODE 77)
endif()
