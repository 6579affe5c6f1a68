# The signed-update facility: decoders, versions, signatures, packages, the install step, and (on
# Linux) the whole command against a loopback HTTPS update host.

set(ORVANE_MAKE_UPDATE_KEYS ${PROJECT_SOURCE_DIR}/tools/devplatform/make-update-keys.sh)

set(update_rules_tests
  unit/update_version_test.cpp
  unit/update_base64_test.cpp
  unit/update_manifest_test.cpp
  unit/update_package_test.cpp
  unit/update_installer_command_test.cpp
)
if(WIN32)
  list(APPEND update_rules_tests unit/update_install_windows_test.cpp)
else()
  # Signatures from the minisign tool; the Linux install step.
  list(APPEND update_rules_tests unit/update_minisign_test.cpp unit/update_install_linux_test.cpp)
endif()
orvane_test(update_rules_test SOURCES ${update_rules_tests} LIBS orvane_update_rules orvane::zip)

if(NOT WIN32)
  target_compile_definitions(update_rules_test PRIVATE
    ORVANE_MAKE_UPDATE_KEYS="${ORVANE_MAKE_UPDATE_KEYS}")
  # An HTTPS update host with the development keys, and minisign.
  orvane_test(update_flow_test
    SOURCES integration/update_flow_test.cpp
    LIBS orvane_update orvane_update_host orvane_shell orvane::httplib orvane::zip)
  target_compile_definitions(update_flow_test PRIVATE
    ORVANE_MAKE_UPDATE_KEYS="${ORVANE_MAKE_UPDATE_KEYS}")
endif()
