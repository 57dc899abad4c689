qx_add_test(image_cksum_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/image_cksum_test.cpp
  LIBS qx_core TIMEOUT 300)
qx_add_test(image_container_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/image_container_test.cpp
  LIBS qx_core)
qx_add_test(image_version_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/image_version_test.cpp
  LIBS qx_core)
qx_add_test(image_finder_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/image_finder_test.cpp
  LIBS qx_core)
qx_add_test(image_checked_file_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/image_checked_file_test.cpp
  LIBS qx_core)
