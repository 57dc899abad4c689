# cmake -DROOT=<source tree> -P layer_check.cmake: the layers' include rules.
# cmake -DSELF_TEST=<scratch folder> -P layer_check.cmake: the check finds each kind of fault
# in a small tree made for it, in every folder, and passes the same tree without them.
#
# The layers are drawn in the README ("How the pieces fit"): the picture there and the rules
# here are checked against each other.
#
# Every folder with sources has a rule: a new one without a rule fails the check.
# - A back end's headers are included only from its own side: platform/posix/ from the posix
#   and Linux-only folders (platform/ui/qt/, sim/) and *_posix files, platform/win32/ from the
#   win32 folders and *_win32 files, platform/ui/qt/ and ui/qt/ from the Qt folders,
#   platform/ui/win32/ and ui/win32/ from the Win32 folders.
# - platform/ui/ is reached only from platform/ui/ and ui/.
# - No Qt header outside the Qt back end (platform/ui/qt/), the front end's Qt side (ui/qt/) and
#   the toolkit layer's own sources (platform/ui/*.cpp). The toolkit interface (platform/ui/*.h)
#   and the pages (ui/) show no Qt type either.
# - No _WIN32 branch where the build chooses by folder: the core, cli/, netsetup/, ui/ and
#   the posix and Qt folders, sim/.
# - The test seams (QX_TEST_*, QX_BOARD_REPORT) are read from the environment only in
#   platform/test_seams.cpp.

cmake_minimum_required(VERSION 3.25)

# Where each folder's includes may point (besides the standard library and its own folder).
set(qx_reach_platform "platform/")
set(qx_reach_platform/posix "platform/")
set(qx_reach_platform/win32 "platform/")
set(qx_reach_platform/ui "platform/")
set(qx_reach_platform/ui/qt "platform/")
set(qx_reach_platform/ui/win32 "platform/")
set(qx_reach_image "image/;platform/")
set(qx_reach_image/flashwriter "image/flashwriter/")
set(qx_reach_detect "detect/;platform/")
set(qx_reach_link "link/;image/;platform/")
set(qx_reach_netsetup "netsetup/;detect/;platform/")
set(qx_reach_recovery "recovery/;link/;image/;detect/;platform/")
set(qx_reach_cli "cli/;recovery/;netsetup/;link/;image/;detect/;platform/")
set(qx_front_end_reach "ui/;cli/;recovery/;netsetup/;link/;image/;detect/;platform/")
set(qx_reach_ui "${qx_front_end_reach}")
set(qx_reach_ui/qt "${qx_front_end_reach}")
set(qx_reach_ui/win32 "${qx_front_end_reach}")
set(qx_reach_sim "sim/;platform/")
set(qx_reach_sim/emulator "sim/emulator/;image/flashwriter/")

# Who may include a back end's headers (folders; *_posix/*_win32 files besides).
set(qx_backend_platform/posix/ "platform/posix;platform/ui/qt;sim")
set(qx_backend_platform/win32/ "platform/win32;platform/ui/win32;ui/win32")
set(qx_backend_platform/ui/qt/ "platform/ui/qt;ui/qt")
set(qx_backend_platform/ui/win32/ "platform/ui/win32;ui/win32")
set(qx_backend_ui/qt/ "ui/qt")
set(qx_backend_ui/win32/ "ui/win32")
set(qx_backend_file_posix "platform/posix/")
set(qx_backend_file_win32 "platform/win32/")

set(qx_qt_allowed platform/ui/qt ui/qt)
set(qx_no_win32_branch image image/flashwriter detect link netsetup recovery cli ui ui/qt
  platform/posix platform/ui/qt sim sim/emulator)
# Folders of the tree that hold no layer's sources.
set(qx_not_layers tests bench packaging docs scripts cmake)
set(qx_seam_reader "platform/test_seams.cpp")

set(qx_include_re "^[ \t]*#[ \t]*include[ \t]*")
set(qx_qt_header_re "${qx_include_re}<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*)>")

# Sets <out> to the folders of root (relative) that hold sources.
function(qx_source_folders root out)
  set(folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY ${root}/${child} OR child IN_LIST qx_not_layers OR
       child MATCHES "^(\\.|build)")
      continue()
    endif()
    file(GLOB_RECURSE sources RELATIVE ${root} ${root}/${child}/*.h ${root}/${child}/*.cpp
      ${root}/${child}/*.c ${root}/${child}/*.inc)
    foreach(source IN LISTS sources)
      get_filename_component(folder ${source} DIRECTORY)
      list(APPEND folders ${folder})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# Whether target (an include's path) is a back end's header that the file name in folder may not
# include; sets <out> to TRUE then.
function(qx_foreign_backend folder name target out)
  set(foreign FALSE)
  foreach(backend platform/posix/ platform/win32/ platform/ui/qt/ platform/ui/win32/ ui/qt/
      ui/win32/)
    string(FIND "${target}" "${backend}" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    set(foreign TRUE)
    if(folder IN_LIST qx_backend_${backend})
      set(foreign FALSE)
    endif()
    foreach(system posix win32)
      if(name MATCHES "_${system}\\.[a-z]+$" AND backend STREQUAL qx_backend_file_${system})
        set(foreign FALSE)
      endif()
    endforeach()
  endforeach()
  set(${out} ${foreign} PARENT_SCOPE)
endfunction()

# Sets <out> to the list of problems found under root.
function(qx_layer_problems root out)
  set(problems)
  qx_source_folders(${root} folders)
  foreach(folder IN LISTS folders)
    if(NOT DEFINED qx_reach_${folder})
      list(APPEND problems "${folder}/: a folder without a layer rule")
      continue()
    endif()
    file(GLOB sources ${root}/${folder}/*.h ${root}/${folder}/*.cpp ${root}/${folder}/*.c
      ${root}/${folder}/*.inc)
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH name ${root} ${source})
      file(STRINGS ${source} lines)
      # Held to the toolkit-neutral rules: the interface's headers and the pages.
      set(neutral FALSE)
      if(folder STREQUAL "platform/ui" AND name MATCHES "\\.h$")
        set(neutral TRUE)
      elseif(folder STREQUAL "ui")
        set(neutral TRUE)
      endif()
      set(qt_allowed FALSE)
      if(folder IN_LIST qx_qt_allowed OR (folder STREQUAL "platform/ui" AND NOT neutral))
        set(qt_allowed TRUE)
      endif()
      foreach(line IN LISTS lines)
        if(NOT qt_allowed AND line MATCHES "${qx_qt_header_re}")
          list(APPEND problems "${name}: Qt header <${CMAKE_MATCH_1}>")
        elseif(neutral)
          string(REGEX REPLACE "//.*" "" code "${line}")
          if(NOT code MATCHES "^[ \t]*#" AND
             code MATCHES "(^|[^A-Za-z0-9_])(Q[A-Z][A-Za-z]+|Qt::|Q_OBJECT)")
            list(APPEND problems "${name}: Qt type ${CMAKE_MATCH_2}")
          endif()
        endif()
        if(folder IN_LIST qx_no_win32_branch AND
           line MATCHES "^[ \t]*#[ \t]*if(def[ \t]+_WIN32|[ \t]+!?[ \t]*defined[ \t]*\\(?[ \t]*_WIN32)")
          list(APPEND problems "${name}: a _WIN32 branch")
        endif()
        if(NOT name STREQUAL qx_seam_reader AND
           line MATCHES "(getenv|GetEnvironmentVariable[AW]?|qEnvironmentVariable[A-Za-z]*)[ \t]*\\([^\"]*\"(QX_TEST_[A-Z0-9_]*|QX_BOARD_REPORT)\"")
          list(APPEND problems "${name}: reads ${CMAKE_MATCH_2} (only ${qx_seam_reader} may)")
        endif()
        if(NOT line MATCHES "${qx_include_re}\"([^\"]+)\"")
          continue()
        endif()
        set(target ${CMAKE_MATCH_1})
        # Generated and same-folder includes without a folder are the folder's own.
        if(NOT target MATCHES "/")
          continue()
        endif()
        set(ok FALSE)
        foreach(prefix IN LISTS qx_reach_${folder})
          string(FIND "${target}" "${prefix}" at)
          if(at EQUAL 0)
            set(ok TRUE)
          endif()
        endforeach()
        if(target MATCHES "^platform/ui/" AND NOT folder MATCHES "^(platform/)?ui(/|$)")
          set(ok FALSE)
        endif()
        if(NOT ok)
          list(APPEND problems "${name}: includes \"${target}\" (${folder}/ may not)")
          continue()
        endif()
        qx_foreign_backend(${folder} ${name} ${target} foreign)
        if(foreign)
          list(APPEND problems "${name}: includes the back end's \"${target}\" (${folder}/ may not)")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

# The README's picture of the layers: the fenced block after its "<!-- layers" line, one line
# per folder or folders, "FROM... -> TO...". Sets <out> to where the picture and the rules
# above disagree: for every folder with a rule, what the arrows reach from it (followed to the
# end) must be what its rule names, besides its own folder and subfolders; platform/ui/ is
# reached exactly from the folders the rule lets in.
function(qx_picture_problems readme out)
  set(problems)
  file(STRINGS ${readme} lines)
  set(state before)
  set(drawn)
  foreach(line IN LISTS lines)
    if(state STREQUAL "before" AND line MATCHES "^<!-- layers")
      set(state marker)
    elseif(state STREQUAL "marker" AND line MATCHES "^```")
      set(state inside)
    elseif(state STREQUAL "inside" AND line MATCHES "^```")
      set(state after)
    elseif(state STREQUAL "inside" AND line MATCHES "^(.*)->(.*)$")
      set(left "${CMAKE_MATCH_1}")
      set(right "${CMAKE_MATCH_2}")
      string(REGEX MATCHALL "[a-z0-9_/]+/" from "${left}")
      string(REGEX MATCHALL "[a-z0-9_/]+/" to "${right}")
      foreach(folder IN LISTS from)
        string(REGEX REPLACE "/$" "" folder ${folder})
        list(APPEND drawn ${folder})
        list(TRANSFORM to REPLACE "/$" "" OUTPUT_VARIABLE arrows_${folder})
      endforeach()
    endif()
  endforeach()
  if(NOT state STREQUAL "after")
    set(${out} "${readme}: no picture of the layers" PARENT_SCOPE)
    return()
  endif()
  get_cmake_property(variables VARIABLES)
  list(FILTER variables INCLUDE REGEX "^qx_reach_")
  foreach(folder IN LISTS drawn)
    if(NOT DEFINED qx_reach_${folder})
      list(APPEND problems "${folder}/ is drawn but has no rule")
    endif()
  endforeach()
  foreach(variable IN LISTS variables)
    string(REGEX REPLACE "^qx_reach_" "" folder ${variable})
    if(NOT folder IN_LIST drawn)
      list(APPEND problems "${folder}/ is not in the picture")
      continue()
    endif()
    # Everything the arrows reach from the folder.
    set(reached)
    set(todo ${arrows_${folder}})
    while(todo)
      list(POP_FRONT todo next)
      if(next IN_LIST reached)
        continue()
      endif()
      list(APPEND reached ${next})
      list(APPEND todo ${arrows_${next}})
    endwhile()
    set(drawn_ui FALSE)
    if("platform/ui" IN_LIST reached OR folder MATCHES "^platform/ui(/|$)")
      set(drawn_ui TRUE)
    endif()
    set(ruled_ui FALSE)
    if(folder MATCHES "^(platform/)?ui(/|$)")
      set(ruled_ui TRUE)
    endif()
    if(NOT drawn_ui STREQUAL ruled_ui)
      list(APPEND problems "${folder}/: the picture and the rule disagree on platform/ui/")
    endif()
    set(ruled ${qx_reach_${folder}})
    list(TRANSFORM ruled REPLACE "/$" "")
    foreach(list_name reached ruled)
      list(FILTER ${list_name} EXCLUDE REGEX "^${folder}(/|$)")
      list(REMOVE_ITEM ${list_name} platform/ui)
      list(REMOVE_DUPLICATES ${list_name})
      list(SORT ${list_name})
    endforeach()
    # A rule's folder takes in its subfolders, as an include's prefix does.
    set(within)
    foreach(a IN LISTS reached)
      foreach(b IN LISTS reached)
        if(a MATCHES "^${b}/")
          list(APPEND within ${a})
        endif()
      endforeach()
    endforeach()
    if(within)
      list(REMOVE_ITEM reached ${within})
    endif()
    if(NOT "${reached}" STREQUAL "${ruled}")
      list(JOIN reached ", " a)
      list(JOIN ruled ", " b)
      list(APPEND problems "${folder}/: the picture reaches {${a}}, the rule {${b}}")
    endif()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

# The README's table of folders ("| `name/` | what it holds |") names every folder at the top of
# root but the hidden ones and build trees, and no folder that is not there.
function(qx_folder_table_problems root out)
  set(problems)
  file(STRINGS ${root}/README.md lines REGEX "^\\| `[^`]+/` \\|")
  set(rows)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\\| `([^`]+)/` \\|.*" "\\1" row "${line}")
    list(APPEND rows ${row})
    if(NOT IS_DIRECTORY ${root}/${row})
      list(APPEND problems "README: the table names ${row}/, which is not in the tree")
    endif()
  endforeach()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${root}/${child} AND NOT child MATCHES "^(\\.|build)" AND
       NOT child IN_LIST rows)
      list(APPEND problems "README: the table of folders has no row for ${child}/")
    endif()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

if(SELF_TEST)
  file(REMOVE_RECURSE ${SELF_TEST})
  set(clean "#include <string>\n#include \"platform/socket.h\"\n")
  file(WRITE ${SELF_TEST}/image/clean.cpp "${clean}#include \"image/cksum.h\"\n")
  file(WRITE ${SELF_TEST}/link/clean.cpp "${clean}#include \"image/container.h\"\n")
  file(WRITE ${SELF_TEST}/cli/clean.cpp "${clean}#include \"recovery/task_board.h\"\n")
  file(WRITE ${SELF_TEST}/platform/ui/clean.cpp "#include <QWidget>\n#include \"platform/ui/dialog.h\"\n")
  file(WRITE ${SELF_TEST}/recovery/clean.h "#pragma once\n// QWidget, _WIN32 in words only\n")
  file(WRITE ${SELF_TEST}/platform/ui/qt/clean.cpp
    "#include <QWidget>\n#include \"platform/ui/qt/qt_window.h\"\nQWidget* w;\n")
  file(WRITE ${SELF_TEST}/platform/ui/clean.h
    "#pragma once\n#include \"platform/ui/ui_types.h\"\nint x;  // as QWidget::x\n")
  file(WRITE ${SELF_TEST}/ui/clean_page.cpp
    "#include \"platform/ui/dialog.h\"\nconst char* k = \"QX_BOARD_REPORT\";  // no QLabel\n")
  file(WRITE ${SELF_TEST}/ui/qt/task_board_view.cpp "#include <QTableView>\nQTableView* v;\n")
  # What each folder may do that another may not.
  file(WRITE ${SELF_TEST}/platform/clean.h "#pragma once\n#ifdef _WIN32\n#endif\n")
  file(WRITE ${SELF_TEST}/platform/test_seams.cpp
    "const char* v = std::getenv(\"QX_TEST_USB_IDS\");\n")
  file(WRITE ${SELF_TEST}/platform/posix/clean.cpp "#include \"platform/posix/shutdown_fd.h\"\n")
  file(WRITE ${SELF_TEST}/platform/win32/clean.cpp "#include \"platform/win32/wide.h\"\n")
  file(WRITE ${SELF_TEST}/platform/ui/win32/clean.cpp
    "#include \"platform/ui/win32/win32_window.h\"\n#include \"platform/win32/wide.h\"\n")
  file(WRITE ${SELF_TEST}/platform/ui/qt/ui_pump.cpp "#include \"platform/posix/shutdown_fd.h\"\n")
  file(WRITE ${SELF_TEST}/image/flashwriter/flash_writer.c "#include \"flash_writer_layout.h\"\n")
  file(WRITE ${SELF_TEST}/image/flashwriter/bytes.inc "0x3c, 0x1c,\n")
  file(WRITE ${SELF_TEST}/netsetup/address_setup_win32.cpp
    "#include \"platform/win32/wide.h\"\n#include \"detect/network_check.h\"\n")
  file(WRITE ${SELF_TEST}/ui/qt/clean.cpp "#include \"platform/ui/qt/qt_window.h\"\n#include \"ui/qt/app_icon.h\"\n")
  file(WRITE ${SELF_TEST}/ui/win32/clean.cpp
    "#include \"platform/ui/win32/win32_window.h\"\n#include \"ui/win32/x.h\"\n#include \"cli/console.h\"\n")
  file(WRITE ${SELF_TEST}/sim/clean.cpp
    "#include \"platform/posix/shutdown_fd.h\"\n#include \"sim/emulator/nor_flash.h\"\n")
  file(WRITE ${SELF_TEST}/sim/emulator/clean.cpp "#include \"image/flashwriter/flash_writer_layout.h\"\n")
  file(WRITE ${SELF_TEST}/tests/unit/anything.cpp "#include <QTimer>\n#include \"ui/qt/app_icon.h\"\n")
  qx_layer_problems(${SELF_TEST} problems)
  if(problems)
    message(FATAL_ERROR "a clean tree was refused: ${problems}")
  endif()
  # Each fault alone, and what the check must say about it.
  set(faults
    "recovery/a.h|#include <QTableView>|Qt header"
    "cli/b.cpp|#include <QtCore/QString>|Qt header"
    "link/c.cpp|  #  ifdef _WIN32|_WIN32 branch"
    "detect/d.cpp|#if defined(_WIN32)|_WIN32 branch"
    "cli/e.cpp|#include \"ui/options.h\"|includes \"ui/options.h\""
    "recovery/f.cpp|#include \"platform/ui/ui_thread.h\"|includes \"platform/ui/ui_thread.h\""
    "image/g.cpp|#include \"link/link_state.h\"|includes \"link/link_state.h\""
    "link/h.cpp|#include \"recovery/task_board.h\"|includes \"recovery/task_board.h\""
    "platform/i.cpp|#include \"link/pump_wait.h\"|includes \"link/pump_wait.h\""
    "platform/ui/l.cpp|#include \"link/pump_wait.h\"|includes \"link/pump_wait.h\""
    "platform/m.cpp|#include \"platform/ui/ui_pump.h\"|includes \"platform/ui/ui_pump.h\""
    "detect/j.cpp|#include \"link/control.h\"|includes \"link/control.h\""
    "recovery/k.cpp|#include \"cli/console.h\"|includes \"cli/console.h\""
    "ui/n.cpp|#include <QTimer>|Qt header"
    "ui/o.h|class QPlainTextEdit {}|Qt type QPlainTextEdit"
    "ui/p.cpp|  m->setFocus(Qt::OtherFocusReason)|Qt type Qt::"
    "ui/q.cpp|#include \"platform/ui/qt/qt_window.h\"|back end's"
    "platform/ui/r.h|#include <QColor>|Qt header"
    "platform/ui/s.h|QWidget* GetSafeHwnd()|Qt type QWidget"
    "platform/ui/qt/t.cpp|#include \"ui/wizard_dlg.h\"|includes \"ui/wizard_dlg.h\""
    # The folders the rules above did not reach before.
    "recovery/u.cpp|#include \"netsetup/address_setup.h\"|includes \"netsetup/address_setup.h\""
    "netsetup/v.cpp|#include \"link/control.h\"|includes \"link/control.h\""
    "netsetup/w.cpp|#include \"platform/posix/own_folder.h\"|back end's \"platform/posix/own_folder.h\""
    "platform/x.cpp|#include \"platform/posix/shutdown_fd.h\"|back end's \"platform/posix/shutdown_fd.h\""
    "platform/posix/a.cpp|#include \"platform/win32/wide.h\"|back end's \"platform/win32/wide.h\""
    "platform/posix/b.cpp|#include \"platform/ui/dialog.h\"|includes \"platform/ui/dialog.h\""
    "platform/posix/c.cpp|#include <QFile>|Qt header"
    "platform/posix/d.cpp|#ifdef _WIN32|_WIN32 branch"
    "platform/win32/a.cpp|#include \"platform/posix/shutdown_fd.h\"|back end's \"platform/posix/shutdown_fd.h\""
    "platform/win32/b.cpp|#include \"detect/discovery.h\"|includes \"detect/discovery.h\""
    "platform/win32/c.cpp|#include <QFile>|Qt header"
    "platform/ui/a.cpp|#include \"platform/ui/win32/win32_window.h\"|back end's \"platform/ui/win32/win32_window.h\""
    "platform/ui/win32/a.cpp|#include \"platform/ui/qt/qt_window.h\"|back end's \"platform/ui/qt/qt_window.h\""
    "platform/ui/win32/b.cpp|#include \"platform/posix/shutdown_fd.h\"|back end's \"platform/posix/shutdown_fd.h\""
    "platform/ui/win32/c.cpp|#include \"ui/task_board_control.h\"|includes \"ui/task_board_control.h\""
    "platform/ui/win32/d.cpp|#include <QWidget>|Qt header"
    "platform/ui/qt/u.cpp|#include \"platform/win32/wide.h\"|back end's \"platform/win32/wide.h\""
    "image/flashwriter/a.c|#include \"image/cksum.h\"|includes \"image/cksum.h\""
    "image/flashwriter/b.c|#ifdef _WIN32|_WIN32 branch"
    "ui/r.cpp|#include \"ui/qt/app_icon.h\"|back end's \"ui/qt/app_icon.h\""
    "ui/s.cpp|#include \"sim/transcript.h\"|includes \"sim/transcript.h\""
    "ui/t.cpp|#if !defined(_WIN32)|_WIN32 branch"
    "ui/u.cpp|const char* r = std::getenv(\"QX_BOARD_REPORT\")|reads QX_BOARD_REPORT"
    "ui/qt/a.cpp|#include \"ui/win32/options_win32.h\"|back end's \"ui/win32/options_win32.h\""
    "ui/qt/b.cpp|#include \"sim/transcript.h\"|includes \"sim/transcript.h\""
    "ui/qt/c.cpp|QByteArray v = qgetenv(\"QX_TEST_MESSAGE_LOG\")|reads QX_TEST_MESSAGE_LOG"
    "ui/win32/a.cpp|#include \"platform/ui/qt/qt_window.h\"|back end's \"platform/ui/qt/qt_window.h\""
    "ui/win32/b.cpp|#include <QDialog>|Qt header"
    "ui/win32/c.cpp|#include \"ui/qt/task_board_view.h\"|back end's \"ui/qt/task_board_view.h\""
    "ui/win32/d.cpp|GetEnvironmentVariableA(\"QX_TEST_USB_IDS\", buffer, size)|reads QX_TEST_USB_IDS"
    "sim/a.cpp|#include \"link/control.h\"|includes \"link/control.h\""
    "sim/b.cpp|#include \"platform/win32/wide.h\"|back end's \"platform/win32/wide.h\""
    "sim/c.cpp|#include <QCoreApplication>|Qt header"
    "sim/d.cpp|#ifdef _WIN32|_WIN32 branch"
    "sim/emulator/c.cpp|#ifdef _WIN32|_WIN32 branch"
    "ui/qt/d.cpp|#ifdef _WIN32|_WIN32 branch"
    "platform/ui/qt/v.cpp|#if defined(_WIN32)|_WIN32 branch"
    "netsetup/y.cpp|#ifdef _WIN32|_WIN32 branch"
    "recovery/v.cpp|#ifdef _WIN32|_WIN32 branch"
    "cli/f.cpp|#if !defined _WIN32|_WIN32 branch"
    "image/h.cpp|#ifdef _WIN32|_WIN32 branch"
    "sim/emulator/a.cpp|#include \"image/boot_image.h\"|includes \"image/boot_image.h\""
    "sim/emulator/b.cpp|#include \"platform/socket.h\"|includes \"platform/socket.h\""
    "netsetup/x.cpp|const char* g = std::getenv(\"QX_TEST_NETWORK_GUARD\")|reads QX_TEST_NETWORK_GUARD"
    "toolbox/a.cpp|int x|toolbox/: a folder without a layer rule")
  set(faulted_folders)
  foreach(fault IN LISTS faults)
    string(REPLACE "|" ";" parts "${fault}")
    list(GET parts 0 file)
    list(GET parts 1 text)
    list(GET parts 2 expected)
    get_filename_component(folder ${file} DIRECTORY)
    list(APPEND faulted_folders ${folder})
    file(WRITE ${SELF_TEST}/${file} "${text}\n")
    qx_layer_problems(${SELF_TEST} problems)
    file(REMOVE ${SELF_TEST}/${file})
    string(FIND "${problems}" "${expected}" at)
    list(LENGTH problems count)
    if(at EQUAL -1 OR NOT count EQUAL 1)
      message(FATAL_ERROR "${file} (${text}): expected one \"${expected}\", got: ${problems}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${SELF_TEST}/toolbox)
  # The README's picture as it is passes; each change to it that the rules do not make is found.
  file(READ ${CMAKE_CURRENT_LIST_DIR}/../../README.md readme)
  string(FIND "${readme}" "<!-- layers" at)
  string(SUBSTRING "${readme}" ${at} -1 picture)
  string(FIND "${picture}" "```\n\n" end)
  math(EXPR end "${end} + 4")
  string(SUBSTRING "${picture}" 0 ${end} picture)
  file(WRITE ${SELF_TEST}/README.md "# A tree\n\n${picture}\nmore text\n")
  qx_picture_problems(${SELF_TEST}/README.md problems)
  if(problems)
    message(FATAL_ERROR "the README's own picture was refused: ${problems}")
  endif()
  set(picture_faults
    "recovery/                             -> link/ detect/|recovery/ -> link/ detect/ netsetup/|recovery/: the picture reaches"
    "link/                                 -> image/|link/ -> image/ detect/|link/: the picture reaches"
    "sim/                                  -> platform/|sim/ -> platform/ image/|sim/: the picture reaches"
    "sim/emulator/                         -> image/flashwriter/||sim/emulator/ is not in the picture"
    "cli/                                  -> recovery/ netsetup/|cli/ -> recovery/ netsetup/ platform/ui/|cli/: the picture and the rule disagree on platform/ui/"
    "link/                                 -> image/|link/ -> image/\ntools/ -> (nothing)|tools/ is drawn but has no rule"
    "<!-- layers|<!-- pictures|no picture of the layers")
  foreach(fault IN LISTS picture_faults)
    string(REPLACE "|" ";" parts "${fault}")
    list(GET parts 0 line)
    list(GET parts 1 changed)
    list(GET parts 2 expected)
    string(FIND "${picture}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the README's picture has no line \"${line}\" to change")
    endif()
    string(REPLACE "${line}" "${changed}" text "${picture}")
    file(WRITE ${SELF_TEST}/README.md "${text}")
    qx_picture_problems(${SELF_TEST}/README.md problems)
    string(FIND "${problems}" "${expected}" at)
    list(LENGTH problems count)
    if(at EQUAL -1 OR NOT count EQUAL 1)
      message(FATAL_ERROR "${changed}: expected one \"${expected}\", got: ${problems}")
    endif()
  endforeach()
  file(REMOVE ${SELF_TEST}/README.md)
  # The table of folders: the fixture tree's folders, one missing, one that is not there.
  file(MAKE_DIRECTORY ${SELF_TEST}/.git ${SELF_TEST}/build-windows)
  file(GLOB top LIST_DIRECTORIES true RELATIVE ${SELF_TEST} ${SELF_TEST}/*)
  list(FILTER top EXCLUDE REGEX "^(\\.|build)")
  set(table "| folder | what it holds |\n|---|---|\n")
  foreach(folder IN LISTS top)
    string(APPEND table "| `${folder}/` | its files |\n")
  endforeach()
  file(WRITE ${SELF_TEST}/README.md "${table}")
  qx_folder_table_problems(${SELF_TEST} problems)
  if(problems)
    message(FATAL_ERROR "a table with every folder was refused: ${problems}")
  endif()
  string(REPLACE "| `sim/` | its files |\n" "" without_sim "${table}")
  foreach(case "${without_sim}|no row for sim/" "${table}| `tools/` | more |\n|names tools/, which is not")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts -1 expected)
    string(FIND "${case}" "|${expected}" at)
    string(SUBSTRING "${case}" 0 ${at} text)
    file(WRITE ${SELF_TEST}/README.md "${text}")
    qx_folder_table_problems(${SELF_TEST} problems)
    string(FIND "${problems}" "${expected}" found)
    list(LENGTH problems count)
    if(found EQUAL -1 OR NOT count EQUAL 1)
      message(FATAL_ERROR "expected one \"${expected}\", got: ${problems}")
    endif()
  endforeach()
  file(REMOVE ${SELF_TEST}/README.md)
  # A wrong include planted in every folder that has a rule, so that none is left unchecked.
  qx_source_folders(${CMAKE_CURRENT_LIST_DIR}/../.. tree_folders)
  foreach(folder IN LISTS tree_folders)
    if(NOT folder IN_LIST faulted_folders)
      message(FATAL_ERROR "${folder}/: no fault of the table is planted there")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${SELF_TEST})
  return()
endif()

qx_layer_problems(${ROOT} problems)
qx_picture_problems(${ROOT}/README.md picture)
qx_folder_table_problems(${ROOT} table)
list(APPEND problems ${picture} ${table})
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layer rules broken:\n  ${text}")
endif()
