# Every command of the README run as written (tests/readme/commands.py), in a scratch
# folder of the files its examples name, with the build's varnel on PATH and its Python
# module on PYTHONPATH; the C++ example compiled against the build's library. Not in
# sanitizer builds, whose library the example would link without the sanitizer.
if(NOT TARGET varnel OR NOT TARGET varnel_python OR VARNEL_SANITIZE)
  return()
endif()
find_program(VARNEL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VARNEL_SYSTEM_PYTHON)
  add_test(NAME ReadmeCommands
           COMMAND ${VARNEL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/readme/commands.py ${PROJECT_SOURCE_DIR}
                   ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/readme-output)
  set_tests_properties(ReadmeCommands PROPERTIES LABELS readme)
endif()
