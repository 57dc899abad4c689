# Start to the welcome page and idle memory, against an empty Qt dialog (not named bench_*:
# it is no benchmark of its own and would wait for a user when run alone).
add_executable(startup_empty_dialog ${CMAKE_CURRENT_SOURCE_DIR}/startup_empty_dialog.cpp)
target_link_libraries(startup_empty_dialog PRIVATE Qt6::Widgets)
set_target_properties(startup_empty_dialog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(bench_startup ${CMAKE_CURRENT_SOURCE_DIR}/startup_bench.cpp)
target_compile_definitions(bench_startup PRIVATE
  QX_BIN_DIR="${CMAKE_BINARY_DIR}/bin" QX_BENCH_DIR="${CMAKE_BINARY_DIR}/bench")
set_target_properties(bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(bench_startup startup_empty_dialog)
if(TARGET qx-recovery)
  add_dependencies(bench_startup qx-recovery)
endif()
