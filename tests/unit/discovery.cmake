qx_add_test(discovery_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/discovery_test.cpp
  LIBS qx_recovery)
if(QX_WITH_QT)
  find_package(Qt6 COMPONENTS Test REQUIRED)
  qx_add_test(reset_wait_page_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/reset_wait_page_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/discovery_netns_env.cpp
    LIBS qx_ui Qt6::Test)
endif()
