qx_add_test(win32_dialog_template_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/win32_dialog_template_test.cpp
  LIBS qx_dialog_bytes)
