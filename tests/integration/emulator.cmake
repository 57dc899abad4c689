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
if(TARGET qx_emulator)
  qx_add_test(emulator_parts_test LABEL integration
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/emulator_parts_test.cpp
    LIBS qx_emulator)
  qx_add_test(emulator_memory_boot_test LABEL integration
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/emulator_memory_boot_test.cpp
    LIBS qx_core qx_sim)
endif()
