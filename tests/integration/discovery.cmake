qx_add_test(discovery_sim_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/discovery_sim_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/integration/discovery_sim_process.cpp
  LIBS qx_core
  TIMEOUT 60)
if(TARGET qx-gateway-sim)
  add_dependencies(discovery_sim_test qx-gateway-sim)
endif()
