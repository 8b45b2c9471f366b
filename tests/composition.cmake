# Every option that changes pixels on every face (tests/composition/): the built
# varnel, varnel serve's session and the library in child processes, and the Python
# module, each against the command line's files read back through OpenImageIO.
if(NOT TARGET varnelserve OR NOT TARGET varnel_python)
  return()
endif()
add_executable(composition_tests composition/CompositionTest.cpp app/Harness.cpp)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(composition_tests PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
endif()
target_link_libraries(composition_tests PRIVATE varnelserve GTest::gtest)
target_include_directories(composition_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(composition_tests PRIVATE
  VARNEL_PROGRAM="$<TARGET_FILE:varnel>"
  VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
  VARNEL_PYTHON="${Python3_EXECUTABLE}"
  VARNEL_PYTHON_MODULE="${CMAKE_BINARY_DIR}/python"
  VARNEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/app"
  VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/composition-output")
# The interpreter is not built with the sanitizers: their runtimes are preloaded into
# it, as for the module's own tests (tests/api.cmake).
set(python_preload "")
if(VARNEL_SANITIZE STREQUAL "address-undefined")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(python_preload "${asan} ${ubsan}")
elseif(VARNEL_SANITIZE STREQUAL "thread")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE python_preload OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
target_compile_definitions(composition_tests PRIVATE VARNEL_PYTHON_PRELOAD="${python_preload}")
add_dependencies(composition_tests Quorlin varnel varnel_python)
gtest_discover_tests(composition_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS composition)
