# The signed-update facility: decoders, versions, signatures, packages, and the whole command
# against a loopback HTTPS update host.

set(ORVANE_MAKE_UPDATE_KEYS ${PROJECT_SOURCE_DIR}/tools/devplatform/make-update-keys.sh)

orvane_test(update_rules_test
  SOURCES
    unit/update_version_test.cpp
    unit/update_base64_test.cpp
    unit/update_manifest_test.cpp
    unit/update_minisign_test.cpp
    unit/update_package_test.cpp
    unit/update_installer_command_test.cpp
  LIBS orvane_update_rules PkgConfig::LIBZIP)
target_compile_definitions(update_rules_test PRIVATE
  ORVANE_MAKE_UPDATE_KEYS="${ORVANE_MAKE_UPDATE_KEYS}")

# The development update host, built here for the tests that serve packages from it.
if(NOT TARGET orvane_update_host)
  add_library(orvane_update_host STATIC ${PROJECT_SOURCE_DIR}/tools/devplatform/update_host.cpp)
  target_include_directories(orvane_update_host PUBLIC ${PROJECT_SOURCE_DIR}/tools)
  target_link_libraries(orvane_update_host PUBLIC PkgConfig::HTTPLIB Threads::Threads)
endif()

orvane_test(update_flow_test
  SOURCES integration/update_flow_test.cpp
  LIBS orvane_update orvane_update_host orvane_shell PkgConfig::HTTPLIB PkgConfig::LIBZIP)
target_compile_definitions(update_flow_test PRIVATE
  ORVANE_MAKE_UPDATE_KEYS="${ORVANE_MAKE_UPDATE_KEYS}")
