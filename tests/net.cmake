# The platform service client: HTTP transport, records and endpoints, the heartbeat loop.
orvane_test(net_http_test SOURCES integration/net_http_test.cpp LIBS orvane_net orvane::httplib)
orvane_test(api_records_test SOURCES unit/api_records_test.cpp LIBS orvane_core)
orvane_test(api_endpoints_test SOURCES integration/api_endpoints_test.cpp
  LIBS orvane_core orvane::httplib)
orvane_test(heartbeat_loop_test SOURCES integration/heartbeat_loop_test.cpp
  LIBS orvane_core orvane::httplib)
orvane_test(shutdown_test SOURCES integration/shutdown_test.cpp LIBS orvane_core)
if(NOT WIN32)
  # TLS servers (certificates from the openssl tool), and the development platform.
  orvane_test(net_http_tls_test SOURCES integration/net_http_tls_test.cpp
    LIBS orvane_net orvane::httplib)
  orvane_test(api_devplatform_test SOURCES integration/api_devplatform_test.cpp
    LIBS orvane_core orvane_devplatform orvane::httplib)
  orvane_test(devplatform_program_test SOURCES integration/devplatform_program_test.cpp
    LIBS orvane::httplib asio)
  target_compile_definitions(devplatform_program_test PRIVATE
    ORVANE_DEVPLATFORM_BIN="$<TARGET_FILE:orvane-devplatform>")
  add_dependencies(devplatform_program_test orvane-devplatform)
endif()
