qx_add_test(network_check_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/network_check_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
  LIBS qx_netsetup qx_core)
if(TARGET qx-recovery-net-helper)
  add_dependencies(network_check_test qx-recovery-net-helper)
endif()
qx_add_test(network_setup_box_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/network_setup_box_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
  LIBS qx_ui)
