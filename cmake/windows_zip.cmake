# `make windows-zip`: what a Windows user downloads. qx-recovery-windows-<version>.zip holds one
# folder with the console program and its network helper, a README for Windows users and the
# image folder with its README.
set(QX_ZIP_NAME qx-recovery-windows-${PROJECT_VERSION})
set(QX_ZIP_STAGE ${CMAKE_BINARY_DIR}/zip/${QX_ZIP_NAME})
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QX_ZIP_STAGE}/image
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qx-recovery-cli> ${QX_ZIP_STAGE}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qx-recovery-net-helper> ${QX_ZIP_STAGE}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt
    ${QX_ZIP_STAGE}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/image-README.txt
    ${QX_ZIP_STAGE}/image/README.txt
  # Windows line ends for the texts: Notepad of older Windows shows one long line otherwise.
  COMMAND sed -i "s/$/\\r/" ${QX_ZIP_STAGE}/README.txt ${QX_ZIP_STAGE}/image/README.txt
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
    zip -q -r -X ${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip ${QX_ZIP_NAME}
  DEPENDS qx-recovery-cli qx-recovery-net-helper
  COMMENT "windows zip: ${CMAKE_BINARY_DIR}/${QX_ZIP_NAME}.zip"
  VERBATIM)
