# Storing the 3,344,796-byte firmware through the link and through curl into the simulator.
add_executable(bench_link ${CMAKE_CURRENT_SOURCE_DIR}/link_bench.cpp)
target_link_libraries(bench_link PRIVATE qx_core Threads::Threads)
target_compile_definitions(bench_link PRIVATE QX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(bench_link PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(TARGET qx-gateway-sim)
  add_dependencies(bench_link qx-gateway-sim)
endif()
