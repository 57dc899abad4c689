find_package(Qt6 COMPONENTS Test REQUIRED)
qx_add_test(ui_wizard_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_wizard_test.cpp
  LIBS qx_wizard Qt6::Test)
qx_add_test(ui_platform_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_platform_test.cpp
  LIBS qx_platform_ui Qt6::Test)
qx_add_test(ui_app_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_app_test.cpp
  LIBS qx_ui Qt6::Test)
qx_add_test(ui_options_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_options_test.cpp
  LIBS qx_ui)
# The console's Qt-free readers of the command line and of the settings file against Qt's.
qx_add_test(front_end_agreement_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/front_end_agreement_test.cpp LIBS qx_ui)
# The Windows wizard's settings write, which needs no Windows call.
qx_add_test(settings_write_win32_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_write_win32_test.cpp
    ${CMAKE_SOURCE_DIR}/ui/win32/settings_win32.cpp
  LIBS qx_recovery)
