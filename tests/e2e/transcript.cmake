# Successful runs of every branch against the simulator's transcript, through the console.
if(TARGET qx-recovery AND TARGET qx-gateway-sim)
  qx_add_test(transcript_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/transcript_test.cpp
    LIBS qx_core
    TIMEOUT 120)
  add_dependencies(transcript_test qx-recovery qx-gateway-sim)
endif()
