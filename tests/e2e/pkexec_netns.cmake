# "Set it up for me" through pkexec and polkitd for real, on a private bus in namespaces of the
# test's own; root only (status 77: skipped).
if(TARGET qx-recovery AND TARGET qx-recovery-net-helper)
  add_test(NAME pkexec_netns
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/pkexec_netns_test.sh ${CMAKE_BINARY_DIR}/bin
      ${CMAKE_SOURCE_DIR})
  set_tests_properties(pkexec_netns PROPERTIES LABELS e2e TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT QX_TEST_NETWORK_GUARD=1)
endif()
