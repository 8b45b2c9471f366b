# varnel's GIMP filter run in real GIMP (tests/gimp/filter.py): one gimp-console run
# (tests/gimp/filter.scm) applies it to each case's layer and merges the stack with GIMP's
# own compositing, held against varnel's Output and LowFreq for the same pixels. Debian's
# Python, which has python3-numpy and python3-openimageio. Skipped (77) without
# gimp-console on PATH, except in CI ($CI set), where that fails.
if(NOT TARGET varnel OR NOT TARGET varnel_gimp)
  return()
endif()
find_program(VARNEL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VARNEL_SYSTEM_PYTHON)
  add_test(NAME GimpFilter
           COMMAND ${VARNEL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/gimp/filter.py $<TARGET_FILE:varnel>
                   $<TARGET_FILE_DIR:varnel_gimp>/.. ${CMAKE_CURRENT_BINARY_DIR}/gimp-output)
  set_tests_properties(GimpFilter PROPERTIES SKIP_RETURN_CODE 77 LABELS gimp)
endif()
