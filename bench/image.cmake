# The image plan's check lives with the sequence, in recovery/ (no Qt there).
add_executable(bench_image ${CMAKE_CURRENT_SOURCE_DIR}/image_bench.cpp
  ${CMAKE_SOURCE_DIR}/recovery/image_plan.cpp ${CMAKE_SOURCE_DIR}/recovery/recovery_sequence.cpp
  ${CMAKE_SOURCE_DIR}/recovery/recovery_state.cpp ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp)
target_link_libraries(bench_image PRIVATE qx_core)
set_target_properties(bench_image PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
