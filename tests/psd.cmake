# varnel's layered documents (--psd) opened by real readers (tests/psd/readers.py): GIMP
# (one gimp-console run, tests/psd/readers.scm), Krita on a virtual X server and OpenImageIO,
# each held against the Output varnel writes in the same run. Debian's Python, which has
# python3-numpy and python3-openimageio. Skipped (77) without gimp-console on PATH,
# except in CI ($CI set), where that fails.
if(NOT TARGET varnel)
  return()
endif()
find_program(VARNEL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VARNEL_SYSTEM_PYTHON)
  add_test(NAME PsdReaders
           COMMAND ${VARNEL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/psd/readers.py $<TARGET_FILE:varnel>
                   ${CMAKE_CURRENT_BINARY_DIR}/psd-output)
  # GIMP and two Krita processes run side by side
  set_tests_properties(PsdReaders PROPERTIES SKIP_RETURN_CODE 77 LABELS psd PROCESSORS 3)
endif()
