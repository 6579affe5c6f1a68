# The updater's benchmark program (bench/update_bench.py drives it).
add_executable(orvane-bench-update ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp)
target_compile_features(orvane-bench-update PRIVATE cxx_std_23)
target_link_libraries(orvane-bench-update PRIVATE orvane_update orvane_update_host)
set_target_properties(orvane-bench-update PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
