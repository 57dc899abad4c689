# `make windows-zip`: what a Windows user downloads. qx-recovery-windows-<version>.zip holds one
# folder with the programs (the wizard when it is built, the console program and the network
# helper), one README for both and the image folder with its README.
set(QX_ZIP_NAME qx-recovery-windows-${PROJECT_VERSION})
set(qx_zip_programs qx-recovery-cli qx-recovery-net-helper)
if(TARGET qx-recovery)
  list(APPEND qx_zip_programs qx-recovery)
endif()
set(qx_zip_files)
foreach(program ${qx_zip_programs})
  list(APPEND qx_zip_files $<TARGET_FILE:${program}>)
endforeach()
set(QX_ZIP_STAGE ${CMAKE_BINARY_DIR}/zip/${QX_ZIP_NAME})
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QX_ZIP_STAGE}/image
  COMMAND ${CMAKE_COMMAND} -E copy ${qx_zip_files} ${QX_ZIP_STAGE}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt
    ${QX_ZIP_STAGE}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/image-README.txt
    ${QX_ZIP_STAGE}/image/README.txt
  # Windows line ends for the texts: Notepad of older Windows shows one long line otherwise.
  COMMAND sed -i "s/$/\\r/" ${QX_ZIP_STAGE}/README.txt ${QX_ZIP_STAGE}/image/README.txt
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
    zip -q -r -X ${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip ${QX_ZIP_NAME}
  DEPENDS ${qx_zip_programs}
  COMMENT "windows zip: ${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip"
  VERBATIM)
