qx_add_test(wizard_e2e_test LABEL e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/wizard_test.cpp TIMEOUT 120)
add_dependencies(wizard_e2e_test qx-recovery)
