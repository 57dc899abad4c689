# The whole run against the simulated gateway.
qx_add_test(recovery_run_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/recovery_run_test.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_sequence.cpp
          ${CMAKE_SOURCE_DIR}/recovery/image_plan.cpp
          ${CMAKE_SOURCE_DIR}/recovery/recovery_state.cpp
          ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp
          ${CMAKE_SOURCE_DIR}/recovery/login_stage.cpp
  LIBS qx_core
  TIMEOUT 300)
add_dependencies(recovery_run_test qx-gateway-sim)

# The console front end as a program.
if(TARGET qx-recovery)
  qx_add_test(recovery_cli_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/recovery_cli_test.cpp
    LIBS qx_core
    TIMEOUT 300)
  add_dependencies(recovery_cli_test qx-recovery qx-gateway-sim)
endif()

# The wizard offscreen, with the recovery page.
if(TARGET qx-recovery)
  qx_add_test(recovery_wizard_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/recovery_wizard_test.cpp
    LIBS qx_core
    TIMEOUT 300)
  add_dependencies(recovery_wizard_test qx-recovery qx-gateway-sim)
endif()

# The run log of whole runs of both front ends.
if(TARGET qx-recovery)
  qx_add_test(run_log_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_log_test.cpp
    LIBS qx_core
    TIMEOUT 300)
  target_compile_definitions(run_log_test PRIVATE QX_TEST_VERSION="${PROJECT_VERSION}")
  add_dependencies(run_log_test qx-recovery qx-gateway-sim)
endif()
