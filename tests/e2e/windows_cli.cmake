# The Windows console front end under wine against the Linux simulator (QX_LINUX_BIN: the bin
# folder of a Linux build; `make test-windows` builds it).
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-recovery-cli)
  add_test(NAME windows_cli_recovers_like_linux
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_cli_test.sh $<TARGET_FILE:qx-recovery-cli>
      ${QX_LINUX_BIN} ${CMAKE_BINARY_DIR}/e2e-windows-cli)
  set_tests_properties(windows_cli_recovers_like_linux PROPERTIES LABELS e2e TIMEOUT 600
    ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")
endif()

# The Windows wizard under wine on an X display against the same simulator (make
# test-windows-ui runs the label ui under xvfb-run).
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-recovery)
  add_test(NAME windows_wizard_recovers_like_linux
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_wizard_test.sh $<TARGET_FILE:qx-recovery>
      ${QX_LINUX_BIN} ${CMAKE_BINARY_DIR}/e2e-windows-wizard)
  set_tests_properties(windows_wizard_recovers_like_linux PROPERTIES LABELS ui TIMEOUT 600
    ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")
endif()

# The Windows wizard driven by real keys through the X server: nothing but Finish or an enabled
# Cancel ends a run, whichever key or close path the user takes.
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-recovery)
  add_test(NAME windows_wizard_keys_never_cut_a_run_short
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_wizard_keys_test.sh $<TARGET_FILE:qx-recovery>
      ${QX_LINUX_BIN} ${CMAKE_BINARY_DIR}/e2e-windows-keys)
  # Alone on the display: its clicks and keys must reach its own window, and the other tests'
  # pictures are copies of their uncovered windows.
  set_tests_properties(windows_wizard_keys_never_cut_a_run_short PROPERTIES LABELS ui
    TIMEOUT 600 RUN_SERIAL ON ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")
endif()

# The wizard's frame and pages as each window-toolkit back end lays them out from the same
# tables, control by control: qx-layout-dump in both builds, compared under wine with the Linux
# build's (make test-windows-ui).
if(TARGET qx_ui AND (WIN32 OR TARGET Qt6::Widgets))
  add_executable(qx-layout-dump ${CMAKE_CURRENT_LIST_DIR}/windows_layout_dump.cpp)
  target_link_libraries(qx-layout-dump PRIVATE qx_ui)
  if(WIN32)
    # The wizard's manifest: the same common controls and DPI awareness as qx-recovery.exe.
    target_sources(qx-layout-dump PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/win32/qx-recovery.rc)
  endif()
endif()
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-layout-dump)
  add_test(NAME windows_wizard_layout_matches_linux
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_layout_test.sh $<TARGET_FILE:qx-layout-dump>
      ${QX_LINUX_BIN} ${CMAKE_BINARY_DIR}/e2e-windows-layout)
  set_tests_properties(windows_wizard_layout_matches_linux PROPERTIES LABELS ui TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")
endif()

# What the two programs show in a console window of the test's own, read back from its screen
# buffer under wine.
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-recovery-cli AND TARGET qx-recovery)
  add_executable(windows_console_test ${CMAKE_SOURCE_DIR}/tests/windows/console_text_test.cpp)
  target_link_libraries(windows_console_test PRIVATE qx_platform GTest::gtest GTest::gtest_main)
  target_compile_definitions(windows_console_test PRIVATE
    QX_CLI_EXE="$<TARGET_FILE:qx-recovery-cli>" QX_WIZARD_EXE="$<TARGET_FILE:qx-recovery>"
    QX_VERSION_W=L"${PROJECT_VERSION}")
  target_include_directories(windows_console_test PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(windows_console_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(windows_console_test qx-recovery-cli qx-recovery)
  # A console needs a terminal under wine: script(1) gives the test one.
  add_test(NAME windows_console_text
    COMMAND script -qec "wine $<TARGET_FILE:windows_console_test>" /dev/null)
  set_tests_properties(windows_console_text PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all;QX_TEST_NETWORK_GUARD=1")
endif()

# A second start of the Windows wizard: the running wizard raised, or the box where a console run
# holds the lock (make test-windows-ui).
if(CMAKE_CROSSCOMPILING AND WIN32 AND TARGET qx-recovery)
  add_test(NAME windows_second_start_raises_or_says_so
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows_second_start_test.sh $<TARGET_FILE:qx-recovery>
      ${CMAKE_BINARY_DIR}/e2e-windows-second-start)
  set_tests_properties(windows_second_start_raises_or_says_so PROPERTIES LABELS ui TIMEOUT 300
    RUN_SERIAL ON ENVIRONMENT "WINEPREFIX=${QX_WINEPREFIX};WINEDEBUG=-all")
endif()
