qx_add_test(wizard_e2e_test LABEL e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/wizard_test.cpp TIMEOUT 120)
add_dependencies(wizard_e2e_test qx-recovery)

# The wizard's frame and pages in process against the simulated gateway, driven by keys.
qx_add_test(wizard_keys_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wizard_keys_test.cpp
  LIBS qx_ui Qt6::Test
  TIMEOUT 120)
add_dependencies(wizard_keys_test qx-gateway-sim)
