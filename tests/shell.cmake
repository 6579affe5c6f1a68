# The desktop shell's tests.
orvane_test(shell_command_test SOURCES unit/shell_command_test.cpp LIBS orvane_shell)
orvane_test(shell_app_test SOURCES unit/shell_app_test.cpp LIBS orvane_shell)
