# The desktop shell's tests.
orvane_test(shell_command_test SOURCES unit/shell_command_test.cpp LIBS orvane_shell)
orvane_test(shell_app_test SOURCES unit/shell_app_test.cpp LIBS orvane_shell)
orvane_test(shell_dispatch_test SOURCES unit/shell_dispatch_test.cpp LIBS orvane_shell)
orvane_test(shell_assets_test SOURCES unit/shell_assets_test.cpp
  LIBS orvane_shell embed_assets_steps orvane_embedded_assets)

# The single instance between real processes: the probe is the program they run.
add_executable(shell_instance_probe unit/shell_instance_probe.cpp)
target_link_libraries(shell_instance_probe PRIVATE orvane_shell orvane_test_support)
if(WIN32)
  set(instance_system_test unit/shell_instance_windows_test.cpp)
  set(paths_system_test unit/shell_paths_windows_test.cpp)
else()
  set(instance_system_test unit/shell_instance_linux_test.cpp)
  set(paths_system_test unit/shell_paths_xdg_test.cpp)
endif()
orvane_test(shell_builder_test SOURCES unit/shell_builder_test.cpp ${instance_system_test}
  LIBS orvane_shell)
target_compile_definitions(shell_builder_test PRIVATE
  SHELL_INSTANCE_PROBE="$<TARGET_FILE:shell_instance_probe>")
add_dependencies(shell_builder_test shell_instance_probe)
orvane_test(shell_paths_test SOURCES ${paths_system_test} LIBS orvane_shell)

if(WIN32)
  # Our declarations of the Edge web view's interfaces and the COM helpers over them.
  orvane_test(shell_win32_com_test SOURCES unit/shell_win32_com_test.cpp
    LIBS orvane_shell_win32 ole32)

  # The program itself under Wine, which has no web-view runtime: with no loader, or beside a
  # stand-in WebView2Loader.dll of our own (tests/windows/webview2_loader_standin.cpp).
  add_library(webview2_loader_standin SHARED windows/webview2_loader_standin.cpp)
  set_target_properties(webview2_loader_standin PROPERTIES OUTPUT_NAME WebView2Loader PREFIX "")
  target_include_directories(webview2_loader_standin PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(webview2_loader_standin PRIVATE ole32)
  # One copy of the program at a time: a second would hand over to the first.
  orvane_test(client_program_test SOURCES integration/client_program_windows_test.cpp
    PROPERTIES RESOURCE_LOCK orvane_client)
  target_compile_definitions(client_program_test PRIVATE
    ORVANE_CLIENT_BIN="$<TARGET_FILE:orvane>"
    ORVANE_TEST_LOADER_DLL="$<TARGET_FILE:webview2_loader_standin>")
  add_dependencies(client_program_test orvane webview2_loader_standin)
else()
  # The real client under Xvfb, ended by a signal.
  orvane_test(client_process_test SOURCES integration/client_process_test.cpp LIBS Threads::Threads)
  target_compile_definitions(client_process_test PRIVATE
    ORVANE_CLIENT_BIN="$<TARGET_FILE:orvane>"
    ORVANE_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  add_dependencies(client_process_test orvane)
endif()
