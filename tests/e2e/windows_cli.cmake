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
