# The linker holds each layer to the layers it names. A static library's missing symbol only
# shows where a program links it, and a program that links a higher layer anyway would hide an
# arrow the layers do not allow. So every layer library is also linked, whole, into a shared
# object of its own against nothing but what it names, with undefined symbols refused: a call
# into a layer it does not name fails the build (qx_<layer>_links).
#
# Linux and Windows (a DLL there, which has to resolve every symbol anyway), without
# sanitizers: their run-time symbols are left to the program, which a shared object with
# --no-undefined cannot do.
if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WIN32) OR QX_SANITIZE OR QX_FUZZ)
  return()
endif()

set(qx_layer_libraries
  qx_platform
  qx_image
  qx_detect
  qx_link
  qx_netsetup
  qx_recovery
  qx_cli
  qx_platform_ui
  qx_wizard
  qx_ui
  qx_emulator
  qx_sim)

set(qx_layer_links_source ${CMAKE_BINARY_DIR}/layer_links/empty.cpp)
file(CONFIGURE OUTPUT ${qx_layer_links_source}
  CONTENT "// Only the layer's own objects go into this shared object.\n")
foreach(layer IN LISTS qx_layer_libraries)
  if(NOT TARGET ${layer})
    continue()
  endif()
  add_library(${layer}_links SHARED ${qx_layer_links_source})
  target_link_libraries(${layer}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  # Stripped: only whether it links matters.
  target_link_options(${layer}_links PRIVATE -Wl,--no-undefined -Wl,--strip-all)
  # Out of bin/: nothing runs them.
  set_target_properties(${layer}_links PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_links
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_links
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_links)
endforeach()
