# The man pages against --help (unit), and the Debian package installed, run and purged
# (package: root only, through `make test-package`).
foreach(program qx-recovery qx-gateway-sim)
  add_test(NAME man_page_matches_help_${program}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
      -DPAGE=${CMAKE_SOURCE_DIR}/packaging/man/${program}.1
      -P ${CMAKE_CURRENT_LIST_DIR}/man_page_check.cmake)
  set_tests_properties(man_page_matches_help_${program} PROPERTIES LABELS unit TIMEOUT 60)
endforeach()

add_test(NAME package_deb_install_run_purge
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(package_deb_install_run_purge PROPERTIES
  LABELS package TIMEOUT 900 RUN_SERIAL ON SKIP_RETURN_CODE 77
  ENVIRONMENT QX_TEST_NETWORK_GUARD=1)
