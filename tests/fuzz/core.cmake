orvane_fuzz(fuzz_session_file SOURCES session_file.cpp LIBS orvane_core)
