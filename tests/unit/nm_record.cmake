if(TARGET qx_netsetup AND QX_WITH_QT)
  qx_add_test(nm_record_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/nm_record_test.cpp
    LIBS qx_netsetup)
endif()
