orvane_fuzz(fuzz_session_file SOURCES session_file.cpp LIBS orvane_core)
# The bridge's call envelope, as the page sends it.
orvane_fuzz(fuzz_shell_call SOURCES shell_call.cpp LIBS orvane_shell)
