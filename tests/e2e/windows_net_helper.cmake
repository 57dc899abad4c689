# The address for a run on Windows under wine: the helper's own command line, and the program's
# side with a recorder standing in for the helper (make test-windows).
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-recovery-cli AND TARGET qx-recovery-net-helper)
  add_executable(qx-test-net-helper ${CMAKE_SOURCE_DIR}/tests/windows/net_helper_recorder.c)
  target_link_libraries(qx-test-net-helper PRIVATE shell32)
  set_target_properties(qx-test-net-helper PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/net-helper)
  add_test(NAME windows_address_through_the_net_helper
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_net_helper_test.sh
      $<TARGET_FILE:qx-recovery-cli> $<TARGET_FILE:qx-recovery-net-helper>
      $<TARGET_FILE:qx-test-net-helper> ${QX_LINUX_BIN} ${CMAKE_BINARY_DIR}/e2e-windows-net-helper)
  # Alone in the prefix: its programs take the recovery's one-instance lock there.
  set_tests_properties(windows_address_through_the_net_helper PROPERTIES LABELS e2e TIMEOUT 600
    RUN_SERIAL ON
    ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")
endif()

# The wizard's side, on an X display (make test-windows-ui).
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-recovery AND TARGET qx-test-net-helper)
  add_test(NAME windows_wizard_address_through_the_net_helper
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_wizard_net_helper_test.sh
      $<TARGET_FILE:qx-recovery> $<TARGET_FILE:qx-test-net-helper> ${QX_LINUX_BIN}
      ${CMAKE_BINARY_DIR}/e2e-windows-wizard-net-helper)
  set_tests_properties(windows_wizard_address_through_the_net_helper PROPERTIES LABELS ui
    RUN_SERIAL ON
    TIMEOUT 600 ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")
endif()
