# The stop-signal watch of both front ends, on POSIX systems (it raises signals in its own
# process).
qx_add_test(stop_signal_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/stop_signal_test.cpp
  LIBS qx_platform)
