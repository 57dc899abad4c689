# The interface watch and the run's reaction to it, in namespaces; root only, skipped elsewhere.
qx_add_test(interface_watch_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/interface_watch_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
  LIBS qx_netsetup qx_core
  TIMEOUT 120)
