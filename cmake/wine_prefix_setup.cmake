# cmake -DPREFIX=<dir> -DWINEBOOT=<wineboot> -DWINESERVER=<wineserver> -P wine_prefix_setup.cmake
#   a fresh prefix: the server of the one before stopped, the folder made anew by wineboot, and
#   the set-up wineboot goes on with in the background waited for (dialogs made before it is
#   done fail).
# cmake -DPREFIX=<dir> -DWINESERVER=<wineserver> -DSTOP=1 -P wine_prefix_setup.cmake
#   the prefix's server stopped (and with it anything the tests left running in it).
cmake_minimum_required(VERSION 3.25)
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
# Without a server running there is nothing to stop: its answer does not matter.
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
if(STOP)
  return()
endif()
file(REMOVE_RECURSE ${PREFIX})
get_filename_component(parent ${PREFIX} DIRECTORY)
file(MAKE_DIRECTORY ${parent})
execute_process(COMMAND ${WINEBOOT} -i OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${WINESERVER} -w COMMAND_ERROR_IS_FATAL ANY)
if(NOT IS_DIRECTORY ${PREFIX}/drive_c)
  message(FATAL_ERROR "wineboot made no prefix in ${PREFIX}")
endif()
