# The second start and the unreachable display, with the program as a whole.
if(TARGET qx-recovery)
  qx_add_test(second_start_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/second_start_test.cpp
    LIBS qx_core
    TIMEOUT 120)
  add_dependencies(second_start_test qx-recovery)
endif()
