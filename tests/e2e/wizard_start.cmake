# What the wizard has loaded by its first page, with the program as a whole.
if(TARGET qx-recovery)
  qx_add_test(wizard_start_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wizard_start_test.cpp
    LIBS qx_core
    TIMEOUT 120)
  add_dependencies(wizard_start_test qx-recovery)
endif()
