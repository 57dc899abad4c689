qx_add_test(sim_fault_plan_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim_fault_plan_test.cpp
  LIBS qx_sim)
qx_add_test(sim_control_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim_control_test.cpp
  LIBS qx_core
  TIMEOUT 180)
qx_add_test(sim_fault_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim_fault_test.cpp
  TIMEOUT 60)
qx_add_test(sim_discovery_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim_discovery_test.cpp
  TIMEOUT 60)
qx_add_test(sim_child_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim_child_test.cpp
  TIMEOUT 60)
# The tests start the simulator binary.
foreach(t sim_control_test sim_fault_test sim_discovery_test sim_child_test)
  add_dependencies(${t} qx-gateway-sim)
endforeach()
