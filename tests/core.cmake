# The application root: strict JSON, the session store, the command table.
orvane_test(json_test SOURCES unit/json_test.cpp LIBS orvane_core)
orvane_test(session_test SOURCES unit/session_test.cpp LIBS orvane_core)
if(NOT WIN32)
  # File modes, FIFOs, devices and file size limits.
  orvane_test(session_posix_test SOURCES unit/session_posix_test.cpp LIBS orvane_core)
endif()
orvane_test(commands_test SOURCES unit/commands_test.cpp LIBS orvane_core orvane::httplib)
