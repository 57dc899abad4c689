qx_add_test(task_board_view_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_board_view_test.cpp
  LIBS qx_ui Qt6::Test)
qx_add_test(recovery_page_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/recovery_page_test.cpp
  LIBS qx_ui)
