# Discovery latency in a pair of network namespaces (root; says so and skips otherwise).
add_executable(bench_discovery ${CMAKE_CURRENT_SOURCE_DIR}/discovery_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/discovery_netns_env.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/discovery_sim_process.cpp)
target_link_libraries(bench_discovery PRIVATE qx_core Threads::Threads)
target_compile_definitions(bench_discovery PRIVATE QX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(bench_discovery PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(TARGET qx-gateway-sim)
  add_dependencies(bench_discovery qx-gateway-sim)
endif()
