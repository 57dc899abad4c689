qx_add_test(link_control_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/link_control_test.cpp
  LIBS qx_core)
qx_add_test(link_commands_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/link_commands_test.cpp
  LIBS qx_core)
qx_add_test(link_data_connection_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/link_data_connection_test.cpp
          ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp
  LIBS qx_core)
qx_add_test(link_upload_rules_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/link_upload_rules_test.cpp
  LIBS qx_core)
qx_add_test(link_state_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/link_state_test.cpp
  LIBS qx_core)
