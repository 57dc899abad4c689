qx_add_test(win32_dialog_template_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/win32_dialog_template_test.cpp
  LIBS qx_dialog_bytes)

# The back end itself, on Windows (under wine on an X display: make test-windows-ui).
if(WIN32)
  qx_add_test(win32_backend_test LABEL ui
    SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/win32_backend_test.cpp
      ${CMAKE_SOURCE_DIR}/platform/ui/win32/qx-recovery.rc
    LIBS qx_platform_ui)
  qx_add_test(task_board_win32_test LABEL ui
    SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/task_board_win32_test.cpp
      ${CMAKE_SOURCE_DIR}/platform/ui/win32/qx-recovery.rc
    LIBS qx_ui)
endif()
