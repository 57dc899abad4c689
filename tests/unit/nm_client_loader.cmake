# Where NetworkManager's module is loaded from, and when it is refused.
if(TARGET qx-recovery-nm)
  qx_add_test(nm_client_loader_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/nm_client_loader_test.cpp
    LIBS qx_netsetup qx_core)
endif()
