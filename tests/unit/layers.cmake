# The layers' include rules (tests/support/layer_check.cmake), on the tree and on its own fixture.
add_test(NAME layer_rules
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/tests/support/layer_check.cmake)
add_test(NAME layer_rules_self_test
  COMMAND ${CMAKE_COMMAND} -DSELF_TEST=${CMAKE_CURRENT_BINARY_DIR}/layer_check_fixture
          -P ${CMAKE_SOURCE_DIR}/tests/support/layer_check.cmake)
set_tests_properties(layer_rules layer_rules_self_test PROPERTIES LABELS unit)
