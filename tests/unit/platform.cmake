qx_add_test(platform_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/platform_test.cpp
  LIBS qx_core)
