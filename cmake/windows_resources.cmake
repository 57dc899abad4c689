# The Windows programs' icon and version block. The .ico is rendered at build time from the same
enable_language(RC)
# SVG as the Linux icons (rsvg-convert, then icotool), so the two cannot drift; 256 px is stored
# as PNG, as Explorer expects for the large size.
find_program(QX_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(QX_ICOTOOL icotool REQUIRED)
set(QX_ICON_SVG ${CMAKE_SOURCE_DIR}/packaging/icons/qx-recovery.svg)
set(QX_ICO ${CMAKE_BINARY_DIR}/icons/qx-recovery.ico)
set(QX_ICO_SIZES 16 20 24 32 40 48 64)
set(qx_ico_pngs)
set(qx_ico_args)
foreach(size ${QX_ICO_SIZES} 256)
  set(png ${CMAKE_BINARY_DIR}/icons/qx-recovery-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
    COMMAND ${QX_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${QX_ICON_SVG}
    DEPENDS ${QX_ICON_SVG}
    COMMENT "Rendering the ${size} px icon")
  list(APPEND qx_ico_pngs ${png})
  if(size EQUAL 256)
    list(APPEND qx_ico_args -r ${png})
  else()
    list(APPEND qx_ico_args ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${QX_ICO}
  COMMAND ${QX_ICOTOOL} --create --output ${QX_ICO} ${qx_ico_args}
  DEPENDS ${qx_ico_pngs}
  COMMENT "Packing the Windows icon")
add_custom_target(qx_windows_icon DEPENDS ${QX_ICO})

# qx_windows_resources(<target> <description> [MANIFEST <file>]): gives the program the icon
# (the first icon group, which Explorer and the task bar show) and a version block with the
# project's version, and the manifest named (the wizard's and the helper's own .rc have theirs).
# The console program's asks for UTF-8 as the ANSI code page, so that what the C library takes
# and gives in it (arguments, paths, the environment) is UTF-8.
function(qx_windows_resources target description)
  cmake_parse_arguments(R "" "MANIFEST" "" ${ARGN})
  set(QX_RC_DESCRIPTION "${description}")
  set(QX_RC_FILENAME "${target}.exe")
  set(QX_RC_ICO "${QX_ICO}")
  set(QX_RC_VERSION "${PROJECT_VERSION}")
  set(QX_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(QX_RC_MANIFEST "")
  if(R_MANIFEST)
    set(QX_RC_MANIFEST "1 24 \"${R_MANIFEST}\"")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the .ico while compiling the .rc: rebuild when the icon changes.
  set(rc_depends ${QX_ICO} ${R_MANIFEST})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS
    "${rc_depends}")
  add_dependencies(${target} qx_windows_icon)
endfunction()

# The back end's test gets the program's icon too: it checks that windows carry it.
if(TARGET win32_backend_test)
  qx_windows_resources(win32_backend_test "qx-recovery window back-end test")
endif()
