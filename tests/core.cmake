# The application root: strict JSON, the session store, the command table.
orvane_test(json_test SOURCES unit/json_test.cpp LIBS orvane_core)
orvane_test(session_test SOURCES unit/session_test.cpp LIBS orvane_core)
orvane_test(commands_test SOURCES unit/commands_test.cpp LIBS orvane_core PkgConfig::HTTPLIB)
