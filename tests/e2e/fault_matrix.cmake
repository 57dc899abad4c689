# Every step of a run made to fail, through the console front end against the simulator.
if(TARGET qx-recovery AND TARGET qx-gateway-sim)
  qx_add_test(fault_matrix_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_matrix_test.cpp
    LIBS qx_core
    TIMEOUT 180)
  add_dependencies(fault_matrix_test qx-recovery qx-gateway-sim)
endif()
