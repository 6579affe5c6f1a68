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

orvane_test(update_flow_test
  SOURCES integration/update_flow_test.cpp
  LIBS orvane_update orvane_update_host orvane_shell PkgConfig::HTTPLIB PkgConfig::LIBZIP)
target_compile_definitions(update_flow_test PRIVATE
  ORVANE_MAKE_UPDATE_KEYS="${ORVANE_MAKE_UPDATE_KEYS}")
