qx_add_test(flashwriter_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/flashwriter_test.cpp
  LIBS qx_core)
target_compile_definitions(flashwriter_test PRIVATE
  QX_FLASHWRITER_CHECKED_IN="${QX_FLASHWRITER_CHECKED_IN}"
  QX_FLASHWRITER_GENERATED="${QX_FLASHWRITER_GENERATED}")
if(TARGET flashwriter_bytes)
  add_dependencies(flashwriter_test flashwriter_bytes)
endif()
