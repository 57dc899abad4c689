# The Windows build's tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR) in a prefix of their
# own, QX_WINEPREFIX. The build makes it where it is missing (no system.reg in it), before the
# first test program lists its cases under wine (target qx_wine_prefix). A CTest fixture makes
# it fresh before the first test and stops its server after the last, so that `ctest` alone,
# with any label, runs them as `make test-windows` does. The discovered GoogleTest cases
# require the fixture through qx_add_test, the other tests of tests/ through
# qx_wine_prefix_fixture().
find_program(QX_WINEBOOT wineboot REQUIRED)
find_program(QX_WINESERVER wineserver REQUIRED)
set(qx_wine_prefix_script ${CMAKE_SOURCE_DIR}/cmake/wine_prefix_setup.cmake)

add_custom_command(OUTPUT ${QX_WINEPREFIX}/system.reg
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${QX_WINEPREFIX} -DWINEBOOT=${QX_WINEBOOT}
    -DWINESERVER=${QX_WINESERVER} -P ${qx_wine_prefix_script}
  DEPENDS ${qx_wine_prefix_script}
  COMMENT "wine prefix ${QX_WINEPREFIX}"
  VERBATIM)
add_custom_target(qx_wine_prefix DEPENDS ${QX_WINEPREFIX}/system.reg)

function(qx_wine_prefix_fixture)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED qx_wine_prefix)
  endif()
  add_test(NAME wine_prefix_fresh
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${QX_WINEPREFIX} -DWINEBOOT=${QX_WINEBOOT}
      -DWINESERVER=${QX_WINESERVER} -P ${qx_wine_prefix_script})
  set_tests_properties(wine_prefix_fresh PROPERTIES FIXTURES_SETUP qx_wine_prefix TIMEOUT 300)
  add_test(NAME wine_prefix_server_stopped
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${QX_WINEPREFIX} -DWINESERVER=${QX_WINESERVER} -DSTOP=1
      -P ${qx_wine_prefix_script})
  set_tests_properties(wine_prefix_server_stopped PROPERTIES FIXTURES_CLEANUP qx_wine_prefix
    TIMEOUT 60)
endfunction()
