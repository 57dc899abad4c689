qx_add_test(discovery_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/discovery_test.cpp
  LIBS qx_core)
