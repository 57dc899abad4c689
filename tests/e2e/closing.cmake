# The offscreen wizard closed at random moments of a run against the simulator.
if(TARGET qx-recovery AND TARGET qx-gateway-sim)
  qx_add_test(closing_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/closing_test.cpp
    LIBS qx_core
    TIMEOUT 150)
  add_dependencies(closing_test qx-recovery qx-gateway-sim)
endif()
