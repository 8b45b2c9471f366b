# The library for pipelines: its C++ interface (tests/api/) and its Python module
# (tests/python/, run with pytest on the built module and the built varnel).
if(NOT TARGET varnelapi)
  return()
endif()
find_package(OpenImageIO CONFIG REQUIRED)

add_executable(api_tests api/ToolTest.cpp api/ViewTest.cpp api/ColourTest.cpp)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(api_tests PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
endif()
target_link_libraries(api_tests PRIVATE varnelapi OpenImageIO::OpenImageIO GTest::gtest_main)
target_compile_definitions(api_tests PRIVATE VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/api-output"
                                             VARNEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/app")
gtest_discover_tests(api_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)

# varnel-api.pc, for a pipeline built without CMake, from an installed tree. A program
# built so has no sanitizer runtime, so the sanitizer builds leave it to the others.
find_program(VARNEL_PKG_CONFIG pkg-config)
find_program(VARNEL_OIIOTOOL oiiotool)
if(VARNEL_SANITIZE STREQUAL "" AND VARNEL_PKG_CONFIG AND VARNEL_OIIOTOOL)
  add_test(NAME api_pkg_config_build COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install/api/pkg-config-build.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(api_pkg_config_build PROPERTIES LABELS api TIMEOUT 300)
endif()

if(NOT TARGET varnel_python)
  return()
endif()
set(python_environment "PYTHONPATH=${CMAKE_BINARY_DIR}/python" "VARNEL_PROGRAM=$<TARGET_FILE:varnel>")
set(pytest ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/python)
if(VARNEL_SANITIZE STREQUAL "address-undefined")
  # The interpreter is not built with the sanitizers: their runtimes are preloaded into
  # it. Leak detection is off, since the interpreter leaves its own memory at exit, and
  # the memory test runs apart with the quarantine off, which else holds freed memory.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND python_environment "LD_PRELOAD=${asan} ${ubsan}" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  add_test(NAME python_tests COMMAND ${pytest} -k "not memory_growth")
  set_tests_properties(python_tests PROPERTIES ENVIRONMENT "${python_environment};ASAN_OPTIONS=detect_leaks=0")
  add_test(NAME python_memory_tests COMMAND ${pytest} -k memory_growth)
  set_tests_properties(python_memory_tests PROPERTIES LABELS python TIMEOUT 600
    ENVIRONMENT "${python_environment};ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
elseif(VARNEL_SANITIZE STREQUAL "thread")
  # The thread sanitizer's runtime, preloaded into the interpreter likewise.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so OUTPUT_VARIABLE tsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_test(NAME python_tests COMMAND ${pytest})
  set_tests_properties(python_tests PROPERTIES ENVIRONMENT "${python_environment};LD_PRELOAD=${tsan}")
  # The libraries not built with the sanitizer, muted as in varnel's own programs
  # (support/ThreadSanitizerLibraries.cpp, whose list this reads): the module is loaded
  # after the runtime has read its suppressions, so they come as a file. Seen: memmove
  # in OpenImageIO's pool queue under its TIFF writer, in write().
  file(STRINGS ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp muted REGEX "\"race:")
  string(REGEX MATCHALL "race:[^\\\"]+" muted "${muted}")
  list(JOIN muted "\n" muted)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python-thread-sanitizer.supp "${muted}\n")
  set_tests_properties(python_tests PROPERTIES ENVIRONMENT_MODIFICATION
    "TSAN_OPTIONS=string_append::suppressions=${CMAKE_CURRENT_BINARY_DIR}/python-thread-sanitizer.supp")
else()
  add_test(NAME python_tests COMMAND ${pytest})
  set_tests_properties(python_tests PROPERTIES ENVIRONMENT "${python_environment}")
endif()
set_tests_properties(python_tests PROPERTIES LABELS python TIMEOUT 600)
