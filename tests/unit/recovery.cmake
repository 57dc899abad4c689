qx_add_test(recovery_sequence_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/recovery_sequence_test.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_sequence.cpp
          ${CMAKE_SOURCE_DIR}/recovery/image_plan.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_state.cpp
          ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp
  LIBS qx_core)

qx_add_test(console_view_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/console_view_test.cpp
  LIBS qx_cli)

qx_add_test(recovery_image_plan_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/recovery_image_plan_test.cpp
          ${CMAKE_SOURCE_DIR}/recovery/image_plan.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_state.cpp
          ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_sequence.cpp
  LIBS qx_core)

qx_add_test(recovery_stage_board_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/recovery_stage_board_test.cpp
          ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp
  LIBS qx_core)

qx_add_test(recovery_state_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/recovery_state_test.cpp
          ${CMAKE_SOURCE_DIR}/recovery/image_plan.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_state.cpp
          ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_sequence.cpp
  LIBS qx_core)

qx_add_test(task_board_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/task_board_test.cpp
  LIBS qx_recovery)
