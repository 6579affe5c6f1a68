# The platform client's benchmark program: heartbeats, sign-in round trip, memory over many beats.
find_package(OpenSSL REQUIRED)
add_executable(orvane-bench-net ${CMAKE_CURRENT_LIST_DIR}/net_bench.cpp)
target_compile_features(orvane-bench-net PRIVATE cxx_std_23)
target_link_libraries(orvane-bench-net PRIVATE orvane_core orvane::httplib OpenSSL::SSL)
set_target_properties(orvane-bench-net PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
