# The Windows build's tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR) in a prefix of their
# own, QX_WINEPREFIX. A CTest fixture makes it fresh before the first of them and stops its
# server after the last, so that `ctest` alone, with any label, runs them as `make test-windows`
# does. Included at the end of tests/CMakeLists.txt: every test defined there requires it; the
# discovered GoogleTest cases get it through qx_add_test.
find_program(QX_WINEBOOT wineboot REQUIRED)
find_program(QX_WINESERVER wineserver REQUIRED)

get_property(qx_wine_tests DIRECTORY PROPERTY TESTS)
if(qx_wine_tests)
  set_property(TEST ${qx_wine_tests} APPEND PROPERTY FIXTURES_REQUIRED qx_wine_prefix)
endif()

add_test(NAME wine_prefix_fresh
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${QX_WINEPREFIX} -DWINEBOOT=${QX_WINEBOOT}
    -DWINESERVER=${QX_WINESERVER} -P ${CMAKE_SOURCE_DIR}/cmake/wine_prefix_setup.cmake)
set_tests_properties(wine_prefix_fresh PROPERTIES FIXTURES_SETUP qx_wine_prefix TIMEOUT 300)
add_test(NAME wine_prefix_server_stopped
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${QX_WINEPREFIX} -DWINESERVER=${QX_WINESERVER} -DSTOP=1
    -P ${CMAKE_SOURCE_DIR}/cmake/wine_prefix_setup.cmake)
set_tests_properties(wine_prefix_server_stopped PROPERTIES FIXTURES_CLEANUP qx_wine_prefix
  TIMEOUT 60)
