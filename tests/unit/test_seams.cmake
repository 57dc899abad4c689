qx_add_test(test_seams_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_seams_test.cpp
  LIBS qx_platform)
