# The library for pipelines: its C++ interface (tests/api/) and its Python module
# (tests/python/, run with pytest on the built module and the built varnel).
if(NOT TARGET varnelapi)
  return()
endif()
find_package(OpenImageIO CONFIG REQUIRED)

add_executable(api_tests api/ToolTest.cpp)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(api_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/ThreadSanitizerLibraries.cpp)
endif()
target_link_libraries(api_tests PRIVATE varnelapi OpenImageIO::OpenImageIO GTest::gtest_main)
target_compile_definitions(api_tests PRIVATE VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/api-output")
gtest_discover_tests(api_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)

if(NOT TARGET varnel_python)
  return()
endif()
# The interpreter is not built with the sanitizers: the module would need their runtime
# preloaded into it, so the sanitized builds report the test as skipped.
if(VARNEL_SANITIZE)
  add_test(NAME python_tests COMMAND ${CMAKE_COMMAND} -E echo
           "skipped: the Python module is not tested under the ${VARNEL_SANITIZE} sanitizer (the interpreter is not built with it); the normal stage tests it")
  set_tests_properties(python_tests PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:" LABELS python)
  return()
endif()
add_test(NAME python_tests COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/python)
set_tests_properties(python_tests PROPERTIES LABELS python TIMEOUT 600
  ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;VARNEL_PROGRAM=$<TARGET_FILE:varnel>;VARNEL_TEST_OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/python-output")
