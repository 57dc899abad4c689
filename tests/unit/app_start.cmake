# The application's start, in process, up to the instance lock.
qx_add_test(app_start_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_start_test.cpp
  LIBS qx_ui)
