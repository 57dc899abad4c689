# A whole recovery at the real pace through the console front end against the simulator.
add_executable(bench_recovery_run ${CMAKE_CURRENT_SOURCE_DIR}/recovery_bench.cpp)
target_compile_definitions(bench_recovery_run PRIVATE QX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
set_target_properties(bench_recovery_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
