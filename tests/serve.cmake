# varnel serve's C++ side (tests/serve/): the request guard, the connection limits, the
# render scheduler, the display transform, the server's routes in process with the real
# plug-in, and the built program under slow clients and signals.
if(NOT TARGET varnelserve)
  return()
endif()

add_executable(serve_tests
  serve/ConnectionTableTest.cpp
  serve/ContactSheetTest.cpp
  serve/DisplayTransformTest.cpp
  serve/DisplayViewTest.cpp
  serve/HttpServerTest.cpp
  serve/LayerHistogramTest.cpp
  serve/ListenAddressTest.cpp
  serve/PanelDescriptionTest.cpp
  serve/RenderSchedulerTest.cpp
  serve/RequestGuardTest.cpp
  serve/ServeCommandTest.cpp
  serve/ServeOptionsTest.cpp
  serve/ServeSequenceTest.cpp
  serve/ServerTest.cpp
  serve/SlowClientsTest.cpp
)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(serve_tests PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
endif()
target_link_libraries(serve_tests PRIVATE varnelserve GTest::gtest_main)
target_compile_definitions(serve_tests PRIVATE
  VARNEL_PROGRAM="$<TARGET_FILE:varnel>"
  VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
  VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/serve-output"
  VARNEL_DISPLAY_CONFIG="${PROJECT_SOURCE_DIR}/tests/browser/display/config.ocio")
add_dependencies(serve_tests Quorlin varnel)
gtest_discover_tests(serve_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS serve)
