# `make windows-zip`: what a Windows user downloads, made by CPack's ZIP generator.
# qx-recovery-windows-<version>.zip holds one folder with the programs (the wizard when it is
# built, the console program and the network helper), one README for both and the image folder
# with its README.

# Windows line ends for the texts: Notepad of older Windows shows one long line otherwise. The
# installer (cmake/windows_installer.cmake) ships the same two files.
set(QX_WINDOWS_TEXTS ${CMAKE_BINARY_DIR}/windows-texts)
set(QX_WINDOWS_README ${QX_WINDOWS_TEXTS}/README.txt)
set(QX_WINDOWS_IMAGE_README ${QX_WINDOWS_TEXTS}/image-README.txt)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt ${QX_WINDOWS_README}
  @ONLY NEWLINE_STYLE WIN32)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/image-README.txt ${QX_WINDOWS_IMAGE_README}
  @ONLY NEWLINE_STYLE WIN32)

set(qx_zip_programs qx-recovery-cli qx-recovery-net-helper)
if(TARGET qx-recovery)
  list(APPEND qx_zip_programs qx-recovery)
endif()
install(TARGETS ${qx_zip_programs} RUNTIME DESTINATION .)
install(FILES ${QX_WINDOWS_README} DESTINATION .)
install(FILES ${QX_WINDOWS_IMAGE_README} DESTINATION image RENAME README.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME qx-recovery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(QX_ZIP_NAME qx-recovery-windows-${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${QX_ZIP_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)

add_custom_target(windows-zip
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "windows zip: ${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip"
  VERBATIM)
add_dependencies(windows-zip ${qx_zip_programs})

if(BUILD_TESTING)
  set(qx_zip_files)
  foreach(program ${qx_zip_programs})
    list(APPEND qx_zip_files $<TARGET_FILE:${program}>)
  endforeach()
  list(JOIN qx_zip_files "|" qx_zip_files)
  add_test(NAME windows_zip_holds_the_programs_and_texts
    COMMAND ${CMAKE_COMMAND} -DZIP=${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip
      -DTOP=${QX_ZIP_NAME} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      "-DPROGRAMS=${qx_zip_files}"
      -P ${CMAKE_SOURCE_DIR}/tests/package/windows_zip_check.cmake)
  set_tests_properties(windows_zip_holds_the_programs_and_texts PROPERTIES LABELS installer)
endif()
