find_package(Qt6 COMPONENTS Test Network REQUIRED)
qx_add_test(ui_instance_raise_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_instance_raise_test.cpp
  LIBS qx_ui Qt6::Test Qt6::Network)
