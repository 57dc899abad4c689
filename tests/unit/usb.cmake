qx_add_test(usb_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_test.cpp LIBS qx_core)
