# The read side of the file layer (tests/read/), in process against a fresh reader of the
# image library: once with the decoder process, as varnel reads, and once without.
if(NOT TARGET varnelcli)
  return()
endif()
foreach(mode isolated inprocess)
  add_executable(read_tests_${mode} read/ReadTest.cpp app/Harness.cpp)
  if(mode STREQUAL "isolated")
    target_sources(read_tests_${mode} PRIVATE read/IsolatedMain.cpp)
    target_compile_definitions(read_tests_${mode} PRIVATE VARNEL_READ_ISOLATED=1)
    target_link_libraries(read_tests_${mode} PRIVATE varnelcli GTest::gtest)
  else()
    target_compile_definitions(read_tests_${mode} PRIVATE VARNEL_READ_ISOLATED=0)
    target_link_libraries(read_tests_${mode} PRIVATE varnelcli GTest::gtest_main)
  endif()
  if(VARNEL_SANITIZE STREQUAL "thread")
    target_sources(read_tests_${mode} PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
  endif()
  target_compile_definitions(read_tests_${mode} PRIVATE
    VARNEL_PROGRAM="$<TARGET_FILE:varnel>"
    VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
    VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/read-output")
  gtest_discover_tests(read_tests_${mode} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${mode}." PROPERTIES LABELS read)
endforeach()
