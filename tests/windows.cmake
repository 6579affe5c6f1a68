# Programs for the install test under Wine (scripts/test-windows): the update command without its
# window, and a stand-in installer that records how it was started.
add_executable(install-update-probe windows/install_update_probe.cpp)
target_include_directories(install-update-probe PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(install-update-probe PRIVATE orvane_update)

add_executable(record-command-line windows/record_command_line.cpp)
target_include_directories(record-command-line PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(record-command-line PRIVATE orvane_os)
