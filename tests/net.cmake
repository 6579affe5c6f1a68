# The platform service client: HTTP transport, records and endpoints, the heartbeat loop.
orvane_test(net_http_test SOURCES integration/net_http_test.cpp LIBS orvane_net PkgConfig::HTTPLIB)
orvane_test(api_records_test SOURCES unit/api_records_test.cpp LIBS orvane_core)
orvane_test(api_endpoints_test SOURCES integration/api_endpoints_test.cpp
  LIBS orvane_core PkgConfig::HTTPLIB)
orvane_test(heartbeat_loop_test SOURCES integration/heartbeat_loop_test.cpp
  LIBS orvane_core PkgConfig::HTTPLIB)
orvane_test(api_devplatform_test SOURCES integration/api_devplatform_test.cpp
  LIBS orvane_core orvane_devplatform PkgConfig::HTTPLIB)
orvane_test(devplatform_program_test SOURCES integration/devplatform_program_test.cpp
  LIBS PkgConfig::HTTPLIB asio)
target_compile_definitions(devplatform_program_test PRIVATE
  ORVANE_DEVPLATFORM_BIN="$<TARGET_FILE:orvane-devplatform>")
add_dependencies(devplatform_program_test orvane-devplatform)
orvane_test(shutdown_test SOURCES integration/shutdown_test.cpp LIBS orvane_core)
