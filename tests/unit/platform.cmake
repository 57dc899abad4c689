qx_add_test(platform_posix_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/platform_posix_test.cpp
  LIBS qx_core)

qx_add_test(run_log_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/run_log_test.cpp
  LIBS qx_platform)

qx_add_test(platform_portable_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/platform_portable_test.cpp
  LIBS qx_platform)

qx_add_test(user_folders_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/user_folders_test.cpp
  LIBS qx_platform)
