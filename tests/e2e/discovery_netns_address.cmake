# The network check and the address set-up in namespaces; root only, skipped elsewhere.
qx_add_test(discovery_netns_address_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_address_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_images.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/integration/discovery_sim_process.cpp
  LIBS qx_core
  TIMEOUT 120)
foreach(program qx-gateway-sim qx-recovery qx-recovery-net-helper)
  if(TARGET ${program})
    add_dependencies(discovery_netns_address_test ${program})
  endif()
endforeach()
