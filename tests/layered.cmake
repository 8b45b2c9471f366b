# The painting programs' own reading of varnel's layered documents (tests/psd/readers.py:
# GIMP, Krita on a virtual X server, and OpenImageIO) and GIMP's running of varnel's filter
# (tests/gimp/filter.py), each held against what varnel writes in the same run; the GIMP
# runs share tests/layered/. Debian's Python, which has python3-numpy and
# python3-openimageio. Skipped (77) without gimp-console on PATH, except in CI ($CI set),
# where that fails.
if(NOT TARGET varnel)
  return()
endif()
find_program(VARNEL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VARNEL_SYSTEM_PYTHON)
  return()
endif()
add_test(NAME PsdReaders
         COMMAND ${VARNEL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/psd/readers.py $<TARGET_FILE:varnel>
                 ${CMAKE_CURRENT_BINARY_DIR}/psd-output)
# GIMP and two Krita processes run side by side
set_tests_properties(PsdReaders PROPERTIES SKIP_RETURN_CODE 77 LABELS psd PROCESSORS 3)
if(TARGET varnel_gimp)
  add_test(NAME GimpFilter
           COMMAND ${VARNEL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/gimp/filter.py $<TARGET_FILE:varnel>
                   $<TARGET_FILE_DIR:varnel_gimp>/.. ${CMAKE_CURRENT_BINARY_DIR}/gimp-output)
  set_tests_properties(GimpFilter PROPERTIES SKIP_RETURN_CODE 77 LABELS gimp)
endif()
