# The desktop shell's tests.
orvane_test(shell_command_test SOURCES unit/shell_command_test.cpp LIBS orvane_shell)
orvane_test(shell_app_test SOURCES unit/shell_app_test.cpp LIBS orvane_shell)
orvane_test(shell_dispatch_test SOURCES unit/shell_dispatch_test.cpp LIBS orvane_shell)
orvane_test(shell_assets_test SOURCES unit/shell_assets_test.cpp
  LIBS orvane_shell embed_assets_steps orvane_embedded_assets)

add_executable(shell_instance_probe unit/shell_instance_probe.cpp)
target_link_libraries(shell_instance_probe PRIVATE orvane_shell orvane_test_support)
orvane_test(shell_builder_test SOURCES unit/shell_builder_test.cpp LIBS orvane_shell)
target_compile_definitions(shell_builder_test PRIVATE
  SHELL_INSTANCE_PROBE="$<TARGET_FILE:shell_instance_probe>")
add_dependencies(shell_builder_test shell_instance_probe)
orvane_test(client_process_test SOURCES integration/client_process_test.cpp LIBS Threads::Threads)
target_compile_definitions(client_process_test PRIVATE
  ORVANE_CLIENT_BIN="$<TARGET_FILE:orvane>"
  ORVANE_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp")
add_dependencies(client_process_test orvane)
