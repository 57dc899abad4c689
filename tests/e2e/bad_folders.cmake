# Image folders a user might have, through the console front end against the simulator.
if(TARGET qx-recovery AND TARGET qx-gateway-sim)
  qx_add_test(bad_folders_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bad_folders_test.cpp
    LIBS qx_core
    TIMEOUT 90)
  add_dependencies(bad_folders_test qx-recovery qx-gateway-sim)
endif()
