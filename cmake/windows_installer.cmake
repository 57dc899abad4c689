# `make windows-installer`: the per-user NSIS installer qx-recovery-setup-<version>.exe
# (packaging/windows/qx-recovery.nsi) with the programs that are built, the Windows README and
# the image folder's README.
find_program(QX_MAKENSIS makensis REQUIRED)
set(QX_INSTALLER ${CMAKE_BINARY_DIR}/qx-recovery-setup-${PROJECT_VERSION}.exe)
set(qx_installer_defines)
set(qx_installer_programs qx-recovery-cli)
if(TARGET qx-recovery)
  list(APPEND qx_installer_defines -DWIZARD_EXE=$<TARGET_FILE:qx-recovery>)
  list(APPEND qx_installer_programs qx-recovery)
endif()
# The READMEs with Windows line ends, as in the zip (cmake/windows_zip.cmake makes them).
add_custom_command(OUTPUT ${QX_INSTALLER}
  COMMAND ${QX_MAKENSIS} -V2 -INPUTCHARSET UTF8
    -DVERSION=${PROJECT_VERSION} -DOUTFILE=${QX_INSTALLER} -DICON=${QX_ICO}
    -DCLI_EXE=$<TARGET_FILE:qx-recovery-cli> ${qx_installer_defines}
    -DNET_HELPER_EXE=$<TARGET_FILE:qx-recovery-net-helper>
    -DREADME=${QX_WINDOWS_README}
    -DIMAGE_README=${QX_WINDOWS_IMAGE_README}
    ${CMAKE_SOURCE_DIR}/packaging/windows/qx-recovery.nsi
  DEPENDS ${qx_installer_programs} qx-recovery-net-helper ${QX_ICO}
    ${CMAKE_SOURCE_DIR}/packaging/windows/qx-recovery.nsi
    ${QX_WINDOWS_README} ${QX_WINDOWS_IMAGE_README}
  COMMENT "windows installer: ${QX_INSTALLER}"
  VERBATIM)
add_custom_target(windows-installer DEPENDS ${QX_INSTALLER})

if(BUILD_TESTING)
  # Wine's netsh knows no advfirewall: the test puts this one in its place, which writes down
  # every command line it is given.
  add_executable(qx-test-netsh ${CMAKE_SOURCE_DIR}/tests/package/netsh_recorder.c)
  set_target_properties(qx-test-netsh PROPERTIES OUTPUT_NAME netsh
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/netsh)
  list(TRANSFORM qx_installer_programs APPEND .exe)
  add_test(NAME windows_installer_install_run_uninstall
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/windows_installer_test.sh
      ${QX_INSTALLER} $<TARGET_FILE:qx-test-netsh> ${PROJECT_VERSION}
      ${CMAKE_BINARY_DIR}/installer-test
      ${qx_installer_programs})
  set_tests_properties(windows_installer_install_run_uninstall PROPERTIES
    LABELS installer TIMEOUT 600 RUN_SERIAL ON)
endif()
