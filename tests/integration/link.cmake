qx_add_test(link_sim_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/link_sim_test.cpp
  LIBS qx_core TIMEOUT 300)
if(TARGET qx-gateway-sim)
  add_dependencies(link_sim_test qx-gateway-sim)
endif()
qx_add_test(link_upload_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/link_upload_test.cpp
          ${CMAKE_SOURCE_DIR}/recovery/stage_board.cpp
  LIBS qx_core TIMEOUT 300)
if(TARGET qx-gateway-sim)
  add_dependencies(link_upload_test qx-gateway-sim)
endif()
