# cmake -DROOT=<source tree> -P layer_check.cmake: the layers' include rules.
# cmake -DSELF_TEST=<scratch folder> -P layer_check.cmake: the check finds each kind of fault
# in a small tree made for it, and passes the same tree without them.
#
# Arrows only point down: front ends (ui/, cli/) -> recovery/ -> link/, image/, detect/,
# netsetup/ -> platform/. The core and the console include no Qt header, no ui/ or platform/ui/
# header, and hold no _WIN32 branch.
#
# The wizard's pages and frame (ui/) are written against platform/ui alone: no Qt header, no
# Qt type, no back-end header (platform/ui/qt/); only each toolkit's side of the front end
# (ui/qt/, ui/win32/) may. The toolkit interface (platform/ui/*.h) shows no Qt type
# either: its back ends live in platform/ui/<toolkit>/.

cmake_minimum_required(VERSION 3.25)

# Where each folder may reach (besides the standard library and its own folder).
set(qx_allowed_platform "platform/")
set(qx_allowed_platform/ui "platform/")
set(qx_allowed_image "image/;platform/")
set(qx_allowed_detect "detect/;platform/")
set(qx_allowed_link "link/;image/;platform/")
set(qx_allowed_netsetup "netsetup/;detect/;platform/")
set(qx_allowed_recovery "recovery/;link/;image/;detect/;netsetup/;platform/")
set(qx_allowed_cli "cli/;recovery/;link/;image/;detect/;netsetup/;platform/")
set(qx_allowed_platform/ui/qt "platform/")
set(qx_toolkit_free image detect link netsetup recovery cli)
# Sets <out> to the list of problems found under root.
function(qx_layer_problems root out)
  set(problems)
  foreach(folder platform platform/ui platform/ui/qt image detect link netsetup recovery cli ui
      ui/qt ui/win32)
    file(GLOB sources ${root}/${folder}/*.h ${root}/${folder}/*.cpp ${root}/${folder}/*.inc)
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
      foreach(line IN LISTS lines)
        if(neutral)
          if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*)>")
            list(APPEND problems "${name}: Qt header <${CMAKE_MATCH_1}>")
          else()
            string(REGEX REPLACE "//.*" "" code "${line}")
            if(NOT code MATCHES "^[ \t]*#" AND
               code MATCHES "(^|[^A-Za-z0-9_])(Q[A-Z][A-Za-z]+|Qt::|Q_OBJECT)")
              list(APPEND problems "${name}: Qt type ${CMAKE_MATCH_2}")
            endif()
          endif()
          if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(platform/ui/[a-z0-9_]+/[^\"]*)\"")
            list(APPEND problems "${name}: includes the back end's \"${CMAKE_MATCH_1}\"")
          endif()
        endif()
        if(folder MATCHES "^ui(/|$)")
          continue()
        endif()
        if(folder IN_LIST qx_toolkit_free)
          if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(Q[A-Za-z]*|Qt[A-Za-z]*/[^>]*)>")
            list(APPEND problems "${name}: Qt header <${CMAKE_MATCH_1}>")
          endif()
          if(line MATCHES "^[ \t]*#[ \t]*if(def[ \t]+_WIN32|[ \t]+!?[ \t]*defined[ \t]*\\(?[ \t]*_WIN32)")
            list(APPEND problems "${name}: a _WIN32 branch")
          endif()
        endif()
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
          set(target ${CMAKE_MATCH_1})
          # Generated and same-folder includes without a folder are the folder's own.
          if(NOT target MATCHES "/")
            continue()
          endif()
          set(ok FALSE)
          foreach(prefix IN LISTS qx_allowed_${folder})
            string(LENGTH ${prefix} length)
            string(SUBSTRING ${target} 0 ${length} head)
            if(head STREQUAL prefix)
              set(ok TRUE)
            endif()
          endforeach()
          if(target MATCHES "^platform/ui/" AND NOT folder MATCHES "^platform/ui")
            set(ok FALSE)
          endif()
          if(NOT ok)
            list(APPEND problems "${name}: includes \"${target}\" (${folder}/ may not)")
          endif()
        endif()
      endforeach()
    endforeach()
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
    "platform/ui/qt/t.cpp|#include \"ui/wizard_dlg.h\"|includes \"ui/wizard_dlg.h\"")
  foreach(fault IN LISTS faults)
    string(REPLACE "|" ";" parts "${fault}")
    list(GET parts 0 file)
    list(GET parts 1 text)
    list(GET parts 2 expected)
    file(WRITE ${SELF_TEST}/${file} "${text}\n")
    qx_layer_problems(${SELF_TEST} problems)
    file(REMOVE ${SELF_TEST}/${file})
    string(FIND "${problems}" "${expected}" at)
    list(LENGTH problems count)
    if(at EQUAL -1 OR NOT count EQUAL 1)
      message(FATAL_ERROR "${file} (${text}): expected one \"${expected}\", got: ${problems}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${SELF_TEST})
  return()
endif()

qx_layer_problems(${ROOT} problems)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layer rules broken:\n  ${text}")
endif()
