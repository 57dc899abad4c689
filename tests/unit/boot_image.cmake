qx_add_test(boot_image_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/boot_image_test.cpp
  LIBS qx_core)
