# End-to-end tests of varnel (tests/app/): they run the built program on small images
# they make, and read what it writes with OpenImageIO.
if(NOT TARGET varnel)
  return()
endif()
find_package(OpenImageIO CONFIG REQUIRED)

add_executable(app_tests
  app/DamagedFiles.cpp
  app/DamagedFilesTest.cpp
  app/DescribeTest.cpp
  app/ErrorsTest.cpp
  app/Harness.cpp
  app/HostileFilesTest.cpp
  app/OutputsTest.cpp
  app/SafetyTest.cpp
  app/SequenceTest.cpp
)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(app_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/ThreadSanitizerLibraries.cpp)
endif()
target_link_libraries(app_tests PRIVATE OpenImageIO::OpenImageIO GTest::gtest_main)
target_compile_definitions(app_tests PRIVATE
  VARNEL_PROGRAM="$<TARGET_FILE:varnel>"
  VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
  VARNEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/app"
  VARNEL_LIBRARY_ABORTS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/library-aborts"
  VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/app-output")
add_dependencies(app_tests varnel)
gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS app)
