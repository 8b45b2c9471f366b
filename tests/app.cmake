# End-to-end tests of varnel (tests/app/): they run the built program on small images
# they make, and read what it writes with OpenImageIO.
if(NOT TARGET varnel)
  return()
endif()
find_package(OpenImageIO CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)

add_executable(app_tests
  app/BatchTest.cpp
  app/ColourTest.cpp
  app/DamagedFiles.cpp
  app/DamagedFilesTest.cpp
  app/DescribeTest.cpp
  app/EncodingsTest.cpp
  app/ErrorsTest.cpp
  app/FarmTest.cpp
  app/FormatMatrixTest.cpp
  app/Harness.cpp
  app/HostileFilesTest.cpp
  app/MemoryLimitTest.cpp
  app/OutputsTest.cpp
  app/PipelineTest.cpp
  app/ProfileTest.cpp
  app/ProgressLines.cpp
  app/PsdTest.cpp
  app/RadiusTest.cpp
  app/RecombineSettingsTest.cpp
  app/RetouchTest.cpp
  app/SafetyTest.cpp
  app/SequenceTest.cpp
  app/UnwrittenFormats.cpp
)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(app_tests PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
endif()
if(NOT VARNEL_SANITIZE STREQUAL "")
  # malloc is the sanitizer's, which takes no fill pattern from glibc's tunables
  target_compile_definitions(app_tests PRIVATE VARNEL_SANITIZER_ALLOCATOR=1)
endif()
target_link_libraries(app_tests PRIVATE OpenImageIO::OpenImageIO nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(app_tests PRIVATE
  VARNEL_PROGRAM="$<TARGET_FILE:varnel>"
  VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
  VARNEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/app"
  VARNEL_LIBRARY_ABORTS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/library-aborts"
  VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/app-output")
if(VARNEL_SANITIZE)
  # A sanitizer's shadow memory is resident beside varnel's own: MemoryLimitTest holds no
  # peak to the limit there.
  target_compile_definitions(app_tests PRIVATE VARNEL_SANITIZED=1)
endif()
add_dependencies(app_tests varnel)
gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS app)

# The write side's layers in process (the write plan, the row kernel, the strips),
# against the image library's own writers and fresh readers; and the frame's memory
# for the render made ahead while it is read.
add_executable(write_tests app/PackRowTest.cpp app/PsdStackRowTest.cpp app/RenderImagesAheadTest.cpp app/Harness.cpp)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(write_tests PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
endif()
target_link_libraries(write_tests PRIVATE varnelcli GTest::gtest_main)
target_include_directories(write_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(write_tests PRIVATE
  VARNEL_PROGRAM="$<TARGET_FILE:varnel>"
  VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
  VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/write-output")
gtest_discover_tests(write_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS app)

# The retouching round trip against numpy (tests/app/retouch_reference.py), with
# Debian's Python, which has python3-numpy and python3-openimageio; it skips, naming
# what is missing, without them.
find_program(VARNEL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VARNEL_SYSTEM_PYTHON)
  add_test(NAME Retouch.NumpyReference
           COMMAND ${VARNEL_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/app/retouch_reference.py $<TARGET_FILE:varnel>
                   ${CMAKE_CURRENT_BINARY_DIR}/app-output/Retouch.NumpyReference)
  set_tests_properties(Retouch.NumpyReference PROPERTIES SKIP_RETURN_CODE 77 LABELS app)
endif()
