# The cable port under a real NetworkManager in network namespaces, on a bus of the test's own;
# root only (skipped elsewhere). libnm links in through qx_netsetup.
if(TARGET qx_netsetup AND QX_WITH_QT)
  qx_add_test(nm_netns_test LABEL nm
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/nm_netns_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/nm_env.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_images.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/integration/discovery_sim_process.cpp
    LIBS qx_netsetup qx_core
    TIMEOUT 180)
  foreach(program qx-gateway-sim qx-recovery)
    if(TARGET ${program})
      add_dependencies(nm_netns_test ${program})
    endif()
  endforeach()
endif()
