add_executable(bench_image ${CMAKE_CURRENT_SOURCE_DIR}/image_bench.cpp)
target_link_libraries(bench_image PRIVATE qx_core)
set_target_properties(bench_image PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
