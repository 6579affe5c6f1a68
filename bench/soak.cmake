# The heartbeat soak: the real tick against a loopback server answering with faults.
add_executable(orvane-bench-soak ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
target_compile_features(orvane-bench-soak PRIVATE cxx_std_23)
target_link_libraries(orvane-bench-soak PRIVATE orvane_core)
set_target_properties(orvane-bench-soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
