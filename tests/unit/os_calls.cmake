# The core and the console make no operating-system call of their own (scripts/check-os-calls.sh).
add_test(NAME os_calls_stay_in_platform
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_os_calls_test.sh
    ${CMAKE_SOURCE_DIR}/scripts/check-os-calls.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(os_calls_stay_in_platform PROPERTIES LABELS unit TIMEOUT 60)
