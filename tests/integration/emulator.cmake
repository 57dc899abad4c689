if(TARGET qx_emulator)
  qx_add_test(emulator_test LABEL integration
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/emulator_test.cpp
    LIBS qx_core qx_emulator
    TIMEOUT 300)
endif()
if(TARGET qx_emulator)
  qx_add_test(emulator_property_test LABEL integration
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/emulator_property_test.cpp
    LIBS qx_core qx_emulator
    TIMEOUT 600)
endif()
