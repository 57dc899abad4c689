# Needs root for the namespaces; elsewhere every case reports itself as skipped.
qx_add_test(discovery_netns_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/integration/discovery_sim_process.cpp
  LIBS qx_core
  TIMEOUT 60)
foreach(program qx-gateway-sim qx-recovery)
  if(TARGET ${program})
    add_dependencies(discovery_netns_test ${program})
  endif()
endforeach()
# Hostile answers from an uplink and from the computer itself, and a flood of ignored ones;
# root only, skipped elsewhere.
qx_add_test(discovery_netns_takeover_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_takeover_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_images.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/integration/discovery_sim_process.cpp
  LIBS qx_core
  TIMEOUT 180)
foreach(program qx-gateway-sim qx-recovery)
  if(TARGET ${program})
    add_dependencies(discovery_netns_takeover_test ${program})
  endif()
endforeach()
