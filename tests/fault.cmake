# Fault tests (tests/fault/): the host's allocations failing, a full disk (and the turns the
# frames of a sequence take on it), plug-ins that fail, each seen through varnel, in
# process or as the built program.
if(NOT TARGET varnel)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/VarnelPlugin.cmake)

# Plug-ins whose tool's constructor throws: a std::exception, and something else.
set(fault_plugin_folder ${CMAKE_CURRENT_BINARY_DIR}/fault-plugins)
foreach(kind Std Other)
  varnel_add_plugin(fault_plugin_Throwing${kind} OUTPUT_NAME Throwing${kind} OUTPUT_DIRECTORY ${fault_plugin_folder}
                    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fault/ThrowingPlugin.cpp)
  string(COMPARE EQUAL ${kind} Std throws_std)
  target_compile_definitions(fault_plugin_Throwing${kind} PRIVATE
    THROWING_CLASS_ID="Test.Throwing${kind}" THROWING_API_VERSION="7" THROWS_STD_EXCEPTION=$<BOOL:${throws_std}>)
endforeach()

add_executable(fault_tests
  fault/AllocationTest.cpp
  fault/DiskTest.cpp
  fault/PluginTest.cpp
  fault/WriteTurnsTest.cpp
  app/Harness.cpp
)
if(VARNEL_SANITIZE STREQUAL "thread")
  target_sources(fault_tests PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
endif()
target_link_libraries(fault_tests PRIVATE varnelcli varneltool GTest::gtest_main)
target_compile_definitions(fault_tests PRIVATE
  VARNEL_PROGRAM="$<TARGET_FILE:varnel>"
  VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
  VARNEL_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/fault-output"
  QUORLIN_PLUGIN="$<TARGET_FILE:Quorlin>"
  UNBOUND_PLUGIN="$<TARGET_FILE:test_plugin_Unbound>"
  FAULT_PLUGIN_FOLDER="${fault_plugin_folder}")
add_dependencies(fault_tests varnel Quorlin test_plugin_Unbound fault_plugin_ThrowingStd fault_plugin_ThrowingOther)
gtest_discover_tests(fault_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS fault)
